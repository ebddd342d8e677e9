#include "app/commands/state_commands.hpp"

#include <optional>
#include <string>

#include "app/orderflow/orderflow_commands.hpp"
#include "app/connection/feed_health_report.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/state.hpp"

namespace quillmark::app {

boost::asio::awaitable<CommandOutcome> get_state_command(AppContext ctx) {
  auto& state = *ctx.state;
  std::optional<std::string> symbol;
  bool connected = false;
  std::uint64_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = false;
  bool always_on_top = false;
  {
    // One consistent snapshot: the seven locks in this fixed order, released in reverse.
    auto symbol_lock = state.symbol.lock();
    symbol = *symbol_lock;
    auto connected_lock = state.connected.lock();
    connected = *connected_lock;
    auto depth_lock = state.depth.lock();
    depth = *depth_lock;
    auto rows_lock = state.ibkr_rows.lock();
    ibkr_rows = *rows_lock;
    auto info_lock = state.company_info.lock();
    company_info = *info_lock;
    auto stats_lock = state.stats_visible.lock();
    stats_visible = *stats_lock;
    auto on_top_lock = state.always_on_top.lock();
    always_on_top = *on_top_lock;
  }
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["symbol"] = symbol ? nlohmann::ordered_json(*symbol) : nlohmann::ordered_json(nullptr);
  result["connected"] = connected;
  result["depth"] = depth;
  result["ibkr_rows"] = ibkr_rows;
  result["company_info"] = company_info ? nlohmann::ordered_json(*company_info) : nlohmann::ordered_json(nullptr);
  result["stats_visible"] = stats_visible;
  result["always_on_top"] = always_on_top;
  // The LULD switch and both feeds' health, so a page that loads late shows the truth.
  result["luld_enabled"] = state.luld_enabled.get();
  result["feeds"] = feeds_json(state);
  // A settings file that could not be used, said until the page is told otherwise.
  result["settings_file"] = settings_file_json(state.settings_file.get());
  // A locked keyring holding the key the file lacks, said until a save gives a key.
  result["keyring_locked"] = state.keyring_locked.get();
  // A page that (re)loads gets the whole picture: the band in force, and the book on the next beat.
  result["luld_band"] = state.luld_band.get();
  // Whether the connection is journaled, and why not.
  result["journal"] = state.journal_status.get();
  result["replay"] = replay::replay_state_json(ctx);
  const DisplaySettings display = state.settings.get().display;
  result["chart_visible"] = display.chart_visible;
  result["grouping"] = display.grouping;
  add_order_flow_state(result, state);
  result["book_width"] = display.book_width;
  state.depth_changed.store(true);
  co_return CommandValue(std::move(result));
}

}  // namespace quillmark::app
