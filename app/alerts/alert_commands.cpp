/*
 * Carries out the alert commands as coroutines that give back a JSON value or the first error. A
 * command that takes a symbol first passes it through connectable_symbol and works with the form
 * that returns. Listing reads the live state under its locks; add, update and remove give
 * change_alerts a callback that edits the symbol's list in place and refuses by returning an
 * error.
 */
#include "app/alerts/alert_commands.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "app/alerts/alert_log.hpp"
#include "app/alerts/alert_store.hpp"
#include "app/state.hpp"
#include "app/symbol.hpp"

namespace quillmark::app {
namespace {

Error no_such_alert(const std::string& symbol, std::uint64_t id) {
  return fail(fmt::format("{} has no alert {}", symbol, id));
}

}  // namespace

boost::asio::awaitable<CommandOutcome> list_alerts_command(AppContext ctx, std::string symbol) {
  auto checked = connectable_symbol(symbol);
  if (!checked) co_return checked.error();
  nlohmann::ordered_json alerts = nlohmann::ordered_json::array();
  bool muted = false;
  {
    // One lock covers the alerts and the mute switch, so both come from the same moment. The block
    // releases it before the log's lock is taken.
    auto settings = ctx.state->settings.lock();
    for (const auto& alert : settings->alerts.of(*checked)) alerts.push_back(alert_json(alert));
    muted = settings->alerts.muted;
  }
  auto log = alert_log_json(*ctx.state->alert_log.lock());
  co_return CommandValue(
      nlohmann::ordered_json{{"alerts", std::move(alerts)}, {"log", std::move(log)}, {"muted", muted}});
}

boost::asio::awaitable<CommandOutcome> add_alert_command(AppContext ctx, std::string symbol, Alert alert) {
  auto checked = connectable_symbol(symbol);
  if (!checked) co_return checked.error();
  const std::string& name = *checked;
  // The callback captures by reference, which holds because `name` and `alert` live in the
  // coroutine's frame across the co_await.
  auto changed = co_await change_alerts(ctx, name, [&](std::vector<Alert>& alerts, std::uint64_t free_id) -> Result<> {
    if (alerts.size() >= max_alerts_per_symbol) {
      return fail(fmt::format("{} already has {} alerts, the most a symbol keeps", name, max_alerts_per_symbol));
    }
    // Here 0 stands for "no id free", as given ids start at 1.
    if (free_id == 0) return fail("No alert ids are left: remove the alert with the highest id first");
    // Changes the captured parameter too, so the reply below carries the new id.
    alert.id = free_id;
    alerts.push_back(alert);
    return {};
  });
  if (!changed) co_return changed.error();
  co_return CommandValue(alert_json(alert));
}

boost::asio::awaitable<CommandOutcome> update_alert_command(AppContext ctx, std::string symbol, Alert alert) {
  auto checked = connectable_symbol(symbol);
  if (!checked) co_return checked.error();
  const std::string& name = *checked;
  auto changed = co_await change_alerts(ctx, name, [&](std::vector<Alert>& alerts, std::uint64_t) -> Result<> {
    // Ids are unique within a symbol, so the first match is the only one. The whole alert is
    // replaced, its kind and enabled switch included.
    const auto found =
        std::find_if(alerts.begin(), alerts.end(), [&](const Alert& kept) { return kept.id == alert.id; });
    if (found == alerts.end()) return no_such_alert(name, alert.id);
    *found = alert;
    return {};
  });
  if (!changed) co_return changed.error();
  co_return CommandValue(alert_json(alert));
}

boost::asio::awaitable<CommandOutcome> remove_alert_command(AppContext ctx, std::string symbol, std::uint64_t id) {
  auto checked = connectable_symbol(symbol);
  if (!checked) co_return checked.error();
  const std::string& name = *checked;
  auto changed = co_await change_alerts(ctx, name, [&](std::vector<Alert>& alerts, std::uint64_t) -> Result<> {
    // erase_if returns how many it removed; 0 means the id is unknown.
    if (std::erase_if(alerts, [&](const Alert& kept) { return kept.id == id; }) == 0) return no_such_alert(name, id);
    return {};
  });
  if (!changed) co_return changed.error();
  co_return CommandValue{};
}

boost::asio::awaitable<CommandOutcome> set_alerts_muted_command(AppContext ctx, bool muted) {
  if (auto kept = co_await keep_alerts_muted(ctx, muted); !kept) co_return kept.error();
  co_return CommandValue(nlohmann::ordered_json{{"muted", muted}});
}

}  // namespace quillmark::app
