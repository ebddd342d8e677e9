#include "app/alerts/alert_monitor.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "app/alerts/alert_store.hpp"
#include "app/app_handle.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "src/book.hpp"
#include "src/log.hpp"

namespace quillmark::app {
namespace {

/// The band of a "luld-update" payload in units; none when it holds no usable band (both limits above 0, the up
/// limit above the down limit, neither beyond the highest alert price).
std::optional<AlertBand> band_of(const nlohmann::ordered_json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto up = payload.find("limit_up");
  const auto down = payload.find("limit_down");
  if (up == payload.end() || down == payload.end() || !up->is_number() || !down->is_number()) return std::nullopt;
  const double up_price = up->get<double>();
  const double down_price = down->get<double>();
  if (!std::isfinite(up_price) || !std::isfinite(down_price) || down_price <= 0.0 || up_price <= down_price ||
      up_price > max_alert_price) {
    return std::nullopt;
  }
  return AlertBand{grouping_key(up_price), grouping_key(down_price)};
}

}  // namespace

std::string alert_notice_body(const AlertFiring& firing) {
  const std::time_t seconds = static_cast<std::time_t>(firing.time_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{} \u2014 {:02}:{:02}:{:02}", firing.text, local.tm_hour, local.tm_min, local.tm_sec);
}

AlertMonitor::AlertMonitor(AppContext ctx, std::string symbol)
    : ctx_(std::move(ctx)),
      symbol_(std::move(symbol)),
      rules_(Rules{AlertEngine(symbol_, {}, ctx_.state->clock.unix_ms()), 0}) {
  auto rules = rules_.lock();
  rules->version = ctx_.state->alerts_version.load(std::memory_order_acquire);
  rules->engine.set_alerts(ctx_.state->settings.lock()->alerts.of(symbol_));
}

template <class Step>
void AlertMonitor::step(Step&& step) {
  auto rules = rules_.lock();
  // Take up changed alerts first. The version is read before the alerts, so a change made meanwhile is taken up
  // at the next step.
  const auto version = ctx_.state->alerts_version.load(std::memory_order_acquire);
  if (version != rules->version) {
    rules->version = version;
    rules->engine.set_alerts(ctx_.state->settings.lock()->alerts.of(symbol_));
  }
  const std::vector<AlertFiring> firings = step(rules->engine);
  // Delivered under the lock, so the log and the events keep the order of the firings.
  if (!firings.empty()) deliver(firings);
}

void AlertMonitor::deliver(const std::vector<AlertFiring>& firings) {
  const bool muted = ctx_.state->settings.lock()->alerts.muted;
  // A replay shows what would have fired, in the log and on the page, but never on the desktop, and a "once" alert
  // stays as the user keeps it.
  const bool replaying = ctx_.state->replaying.load();
  for (const auto& firing : firings) {
    // The log and the alert's definition first and the page's event last, so a page that asks list_alerts on the
    // event finds both as they are after it.
    AlertLogEntry entry{symbol_, firing, replaying};
    auto payload = alert_event_json(entry);
    keep_in_log(*ctx_.state->alert_log.lock(), std::move(entry));
    if (replaying) {
      emit_event(*ctx_.handle, "alert", payload);
      continue;
    }
    if (firing.disabled) {
      // A "once" alert that fired: disabled live now (the engine has it so already), in the file soon.
      {
        auto settings = ctx_.state->settings.lock();
        const auto list = settings->alerts.by_symbol.find(symbol_);
        if (list != settings->alerts.by_symbol.end()) {
          for (auto& alert : list->second) {
            if (alert.id == firing.id) alert.enabled = false;
          }
        }
      }
      save_pending_.store(true);
      save_wanted_->notify();
    }
    ctx_.handle->notify_alert(AlertNotice{firing.id, symbol_, symbol_ + " alert", alert_notice_body(firing), !muted});
    emit_event(*ctx_.handle, "alert", payload);
  }
}

void AlertMonitor::on_print(std::int64_t price, std::int64_t size, bool large) {
  const AlertPrint print{price, size, large, ctx_.state->clock.unix_ms()};
  step([&](AlertEngine& engine) { return engine.on_print(print); });
}

void AlertMonitor::on_beat(std::optional<std::int64_t> bid, std::optional<std::int64_t> ask, std::int64_t time_ms) {
  const auto band = band_of(*ctx_.state->luld_band.lock());
  step([&](AlertEngine& engine) {
    auto firings = engine.on_band(band, time_ms);
    auto more = engine.on_quote(bid, ask, time_ms);
    firings.insert(firings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    return firings;
  });
}

void AlertMonitor::on_feed(FeedState state) {
  const std::int64_t time_ms = ctx_.state->clock.unix_ms();
  step([&](AlertEngine& engine) { return engine.on_feed(state, time_ms); });
}

boost::asio::awaitable<void> AlertMonitor::keep_saved() {
  for (;;) {
    co_await save_wanted_->wait();
    co_await save_pending();
  }
}

boost::asio::awaitable<void> AlertMonitor::save_pending() {
  if (!save_pending_.exchange(false)) co_return;
  // The symbol's list as it is live, disabled alerts included.
  auto saved = co_await change_alerts(ctx_, symbol_, [](std::vector<Alert>&, std::uint64_t) { return Result<>{}; });
  if (!saved) {
    log::module("quillmark_gui::alerts")
        ->warn("A fired \"once\" alert of {} stays enabled in the settings file: {}", log::escape(symbol_),
               log::escape(saved.error().message));
  }
}

}  // namespace quillmark::app
