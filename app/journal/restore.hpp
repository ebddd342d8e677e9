#pragma once
// The picture after a restart: what a connection to a symbol starts from when the journal holds today's earlier
// sessions of it — the chart's last 30 minutes, the tape, the volume and VWAP, the large-print sizes and the band —
// rebuilt from the journal before the live feed continues it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chart/chart_history.hpp"
#include "app/connection/forwarding.hpp"
#include "app/journal/journal_format.hpp"
#include "app/state.hpp"
#include "src/ibkr.hpp"
#include "src/result.hpp"

namespace quillmark::app::journal {

/// What a journal gives a new connection.
struct RestoredPicture {
  std::vector<ChartColumn> columns;  ///< one per 100 ms beat while a connection ran, oldest first, ids not yet given
  std::vector<TradeUpdate> prints;   ///< the prints of the stretch read, oldest first (the tape shows the last ones)
  double total_volume = 0.0;         ///< the last positive figures the relay sent; 0 when none
  double vwap = 0.0;
  nlohmann::ordered_json band;      ///< the last "luld-update" payload, null when none
  std::int64_t journal_end_us = 0;  ///< the last record's receive time: the gap to the live feed starts here
  std::size_t damaged = 0;          ///< damaged stretches skipped
};

/// Rebuilds the picture of `symbol` from its journal of the New York day of `now_us` under `folder`: the book from
/// the snapshot at or before `now_us - window_us` on, a chart column on every `beat_ms` grid point while a
/// connection ran (none across the gaps between connections). None when there is no journal of that day or it
/// holds nothing; the error when it cannot be read (a newer version).
[[nodiscard]] Result<std::optional<RestoredPicture>> restore_picture(const std::filesystem::path& folder,
                                                                     const std::string& symbol, std::int64_t now_us,
                                                                     std::int64_t window_us = 30LL * 60 * 1'000'000,
                                                                     std::int64_t beat_ms = 100);

/// The same from a journal already open, taking only the records before `until_us` (a replay's moment).
[[nodiscard]] std::optional<RestoredPicture> restore_picture(JournalReader& reader, const std::string& symbol,
                                                             std::int64_t now_us, std::int64_t window_us,
                                                             std::int64_t beat_ms, std::int64_t until_us);

/// Rows the tape shows; a restored tape gives it this many of the day's last prints.
inline constexpr std::size_t restored_tape_rows = 200;

/// Before a connection to `symbol` starts: its picture restored from today's journal into `state` (the chart's
/// columns, on the state's beat, and the volume and VWAP), one INFO line saying what and how long it took, and the tape
/// it starts from. Nothing while replaying or without a journal of today; a journal that cannot be read gives one WARN
/// line and nothing. Reads the disk: runtime tasks only.
[[nodiscard]] TapeStart restore_connection(AppState& state, const std::string& symbol);

}  // namespace quillmark::app::journal
