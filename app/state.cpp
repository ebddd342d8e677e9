/*
 * Writes a company description as JSON with a fixed key order, and builds the start-up state by
 * storing the caller's values over the field defaults.
 */
#include "app/state.hpp"

namespace quillmark {

void to_json(nlohmann::ordered_json& out, const CompanyInfo& info) {
  out = nlohmann::ordered_json{{"long_name", info.long_name}, {"industry", info.industry}, {"category", info.category}};
}

}  // namespace quillmark

namespace quillmark::app {

std::shared_ptr<AppState> make_app_state(AppSettings settings, std::uint64_t depth, std::int32_t ibkr_rows,
                                         bool luld_enabled, Timings timings) {
  auto state = std::make_shared<AppState>();
  state->settings.set(std::move(settings));
  state->depth.set(depth);
  state->ibkr_rows.set(ibkr_rows);
  state->luld_enabled.set(luld_enabled);
  // A plain field without a lock, so it is written before the state is shared.
  state->timings = timings;
  return state;
}

}  // namespace quillmark::app
