#include "app/alerts/alert_store.hpp"

#include <atomic>
#include <utility>

#include "app/settings/keep_setting.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/state.hpp"

namespace quillmark::app {
namespace {

// Puts `alerts` as the symbol's list, leaving out a symbol without alerts.
void put_list(AlertSettings& settings, const std::string& symbol, std::vector<Alert> alerts) {
  if (alerts.empty()) {
    settings.by_symbol.erase(symbol);
  } else {
    settings.by_symbol[symbol] = std::move(alerts);
  }
}

}  // namespace

boost::asio::awaitable<Result<>> change_alerts(AppContext ctx, std::string symbol, AlertChange change) {
  // Changes are written one at a time, so the free id is still free when the change becomes live.
  auto saving = co_await ctx.state->settings_file_lock.lock();
  std::vector<Alert> alerts;
  std::uint64_t free_id = 0;
  {
    auto settings = ctx.state->settings.lock();
    alerts = settings->alerts.of(symbol);
    free_id = settings->alerts.next_id().value_or(0);
  }
  if (auto changed = change(alerts, free_id); !changed) co_return changed.error();

  // The file: this symbol's list; everything else as the file holds it.
  SavedSettings saved = SavedSettings::load();
  put_list(saved.alerts, symbol, std::move(alerts));
  if (auto written = save_settings_noting_moves(ctx, saved); !written) {
    co_return fail(naming_settings_file(written.error().message));
  }

  // Live, on the list as it is now.
  {
    auto settings = ctx.state->settings.lock();
    auto live = settings->alerts.of(symbol);
    (void)change(live, free_id);
    put_list(settings->alerts, symbol, std::move(live));
  }
  ctx.state->alerts_version.fetch_add(1, std::memory_order_release);
  co_return Result<>{};
}

boost::asio::awaitable<Result<>> keep_alerts_muted(AppContext ctx, bool muted) {
  const auto muted_setting = [](auto& settings) -> auto& { return settings.alerts.muted; };
  co_return co_await keep_setting(ctx, muted_setting, muted);
}

}  // namespace quillmark::app
