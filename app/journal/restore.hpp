#pragma once
// The picture after a restart: what a connection to a symbol starts from when the journal holds today's earlier
// sessions of it — the chart's last 30 minutes (with their order flow, delta and the gaps without a viewer), the
// tape, the volume and VWAP, the large-print sizes, the band, the session's volume at each price and the cumulative
// volume delta — rebuilt from the journal before the live feed continues it. The journal's frames are played through
// the attribution and the volume delta the live tasks use.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/chart/chart_history.hpp"
#include "app/connection/forwarding.hpp"
#include "app/journal/journal_format.hpp"
#include "app/orderflow/attribution.hpp"
#include "app/orderflow/volume_delta.hpp"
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
  /// The volume printed at each price since the day's first journaled connection (the session's start).
  std::unordered_map<orderflow::Price, orderflow::SessionFigures> session;
  /// The traded volume of the beats before the columns, as the chart's profile adds it up.
  std::unordered_map<orderflow::Price, orderflow::SessionFigures> earlier_profile;
  /// The delta as the journal's end left it (since the session's start or its last reset), to go on from.
  orderflow::VolumeDelta volume_delta;
  std::int64_t session_start_us = 0;  ///< the day's first journaled connection began; 0 when none is in the file
};

/// What the prints-only stretch of a day made up to a chunk: the delta, the volume at each price and the volume
/// figures before it.
struct EarlyState {
  std::size_t chunk = 0;  ///< the chunk it is the state before
  orderflow::VolumeDelta delta;
  std::unordered_map<orderflow::Price, orderflow::SessionFigures> session;
  double total_volume = 0.0;
  double vwap = 0.0;
  std::int64_t session_start_us = 0;
  std::int64_t journal_end_us = 0;
  std::size_t damaged = 0;  ///< damaged chunks before it
};

/// The prints-only stretch's state at every `every`-th chunk of one open journal, kept by a replay from seek to
/// seek: what a seek's restore takes from the journal's start up to its own stretch depends on neither the moment
/// nor the book, so a seek reads only the chunks after the last checkpoint before it. One checkpoint per `every`
/// chunks (a copy of the session's volume at each price): bounded by the day's length. Held for one delta's
/// settings: a restore with others starts it again. One restore at a time uses it.
class EarlyCheckpoints {
 public:
  /// Chunks between checkpoints.
  static constexpr std::size_t every = 64;

  /// The last checkpoint at or before chunk `chunk` for a delta of `delta`'s settings (chunk 0 is none).
  [[nodiscard]] const EarlyState* at_or_before(std::size_t chunk, const orderflow::VolumeDelta& delta) const;
  /// Keeps `state` (its chunk a multiple of `every`), unless one for its chunk is kept already.
  void keep(EarlyState state);
  /// Checkpoints kept.
  [[nodiscard]] std::size_t size() const { return states_.size(); }
  /// About the bytes the checkpoints take.
  [[nodiscard]] std::size_t bytes() const;

 private:
  std::vector<EarlyState> states_;  // by chunk
};

/// Leaves in `checkpoints` the prints-only stretch's state at each checkpoint's chunk of the whole of `reader`'s
/// journal, for a fresh delta of `delta`'s settings (a replay's opening, so its first seek is as quick as the next).
void keep_early_checkpoints(const JournalReader& reader, const std::string& symbol, const orderflow::VolumeDelta& delta,
                            EarlyCheckpoints& checkpoints);

/// Records a restore plays in full (the book and the order flow), counted back from the journal's end: about 50
/// minutes of a 1,000 msgs/s feed, within the restore's 2 s. Before them only the prints are read.
inline constexpr std::size_t restore_full_records = 3'000'000;

/// Rebuilds the picture of `symbol` from its journal of the New York day of `now_us` under `folder`. The day's last
/// `full_records` records (at least those from `now_us - window_us` on) are played through the book, the
/// attribution and `delta` (its filter and reset at the open as given) on a `beat_ms` grid while a connection ran,
/// from the snapshot at or before their start; the prints before them through `delta` alone, each print's side the
/// tick rule's. A chart column on every grid point from `now_us - window_us` on (none across the gaps between
/// connections; the first after one says how long it was). None when there is no journal of that day or it holds
/// nothing; the error when it cannot be read (a newer version).
[[nodiscard]] Result<std::optional<RestoredPicture>> restore_picture(
    const std::filesystem::path& folder, const std::string& symbol, std::int64_t now_us,
    std::int64_t window_us = 30LL * 60 * 1'000'000, std::int64_t beat_ms = 100,
    orderflow::VolumeDelta delta = orderflow::VolumeDelta(), std::size_t full_records = restore_full_records);

/// The same from a journal already open, taking only the records before `until_us` (a replay's moment); with
/// `checkpoints`, the prints-only stretch goes on from the last one before it and leaves new ones (`delta` must be
/// fresh: the checkpoints start from one).
[[nodiscard]] std::optional<RestoredPicture> restore_picture(JournalReader& reader, const std::string& symbol,
                                                             std::int64_t now_us, std::int64_t window_us,
                                                             std::int64_t beat_ms, orderflow::VolumeDelta delta,
                                                             std::size_t full_records, std::int64_t until_us,
                                                             EarlyCheckpoints* checkpoints = nullptr);

/// Puts a rebuilt picture into `state` (the chart's columns and profile, the session's order flow, the volume delta,
/// the volume and VWAP; with `gap_after`, the next beat marked as following a gap) and gives the tape it starts from.
TapeStart take_picture(AppState& state, RestoredPicture& picture, bool gap_after);

/// Rows the tape shows; a restored tape gives it this many of the day's last prints.
inline constexpr std::size_t restored_tape_rows = 200;

/// Before a connection to `symbol` starts: its picture restored from today's journal into `state` (the chart's
/// columns, on the state's beat, its profile, the gap before the live beats, the volume and VWAP, the session's volume
/// at each price and the delta the live tasks go on from), one INFO line saying what and how long it took, and the tape
/// it starts from. Nothing while replaying or without a journal of today; a journal that cannot be read gives one WARN
/// line and nothing. Reads the disk: runtime tasks only.
[[nodiscard]] TapeStart restore_connection(AppState& state, const std::string& symbol);

}  // namespace quillmark::app::journal
