#include "app/journal/restore.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include <simdjson.h>

#include "app/chart/chart_column.hpp"
#include "app/connection/large_print.hpp"
#include "app/connection/luld.hpp"
#include "app/journal/journal_format.hpp"
#include "src/book.hpp"
#include "src/log.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app::journal {
namespace {

orderflow::Millis millis(std::int64_t time_us) { return time_us / 1000; }

// Whether a relay frame may be a print or the volume figures: the relay's own frames say their type first, so most
// are told at a glance; any other frame is looked through.
bool may_be_print(std::string_view text) {
  constexpr std::string_view type = R"({"type":")";
  if (text.starts_with(type)) {
    const auto rest = text.substr(type.size());
    return rest.starts_with(R"(trade")") || rest.starts_with(R"(rt_volume")");
  }
  return text.find("trade") != std::string_view::npos || text.find("volume") != std::string_view::npos;
}

// A record of the stretch read for its prints alone, decoded.
struct EarlyRecord {
  enum class Kind : std::uint8_t { connection_start, delta_reset, print, volume };
  std::int64_t time_us = 0;
  Kind kind = Kind::print;
  orderflow::Price price = 0;
  std::int64_t size = 0;
  double total_volume = 0.0;
  double vwap = 0.0;
};

// The early records of chunks [first, last), in order, with where each checkpoint's chunk starts among them.
struct EarlyPart {
  struct Mark {
    std::size_t chunk = 0;
    std::size_t record = 0;   // the first record of the chunk
    std::size_t damaged = 0;  // chunks of the part before it that did not read
  };
  std::vector<EarlyRecord> records;
  std::vector<Mark> marks;
  std::size_t damaged = 0;  // chunks that did not read
};

EarlyPart read_early(const JournalReader& reader, std::size_t first, std::size_t last, const std::string& symbol) {
  EarlyPart out;
  simdjson::dom::parser parser;
  const auto take = [&](std::int64_t time_us, RecordKind kind, std::string_view text) {
    if (kind == RecordKind::connection_start) out.records.push_back({time_us, EarlyRecord::Kind::connection_start});
    if (kind == RecordKind::delta_reset) out.records.push_back({time_us, EarlyRecord::Kind::delta_reset});
    if (kind != RecordKind::relay_frame || !may_be_print(text)) return;
    auto message = decode_relay_message(parser, text, symbol);
    if (auto* trade = std::get_if<TradeUpdate>(&message)) {
      out.records.push_back({time_us, EarlyRecord::Kind::print, grouping_key(trade->price), trade->size});
    } else if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
      out.records.push_back({time_us, EarlyRecord::Kind::volume, 0, 0, volume->total_volume, volume->vwap});
    }
  };
  for (std::size_t i = first; i < last; ++i) {
    if (i % EarlyCheckpoints::every == 0) out.marks.push_back({i, out.records.size(), out.damaged});
    const auto raw = reader.raw_chunk(i);
    if (!raw ||
        !visit_records(*raw, reader.chunks()[i].header.first_time_us, reader.chunks()[i].header.records, take)) {
      ++out.damaged;
    }
  }
  return out;
}

// Threads a restore reads and decodes chunks with: half the cores, at most four, so the viewer's own tasks keep
// theirs.
std::size_t restore_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4); }

// Threads that read the early stretch: decompressing a day's chunks is most of a long restore's time, and the
// stretches of the day are apart until their prints are played in order.
std::size_t early_readers(std::size_t chunks) { return chunks < 64 ? 1 : restore_threads(); }

// A record of the stretch played in full, its relay frame or snapshot already decoded.
struct PlayRecord {
  std::int64_t time_us = 0;
  RecordKind kind = RecordKind::relay_frame;
  RelayMessage message;
  std::string text;  // a band's frame, decoded where it is played
};

// The chunks of the full play, read and decoded ahead of it by worker threads while the play (which must take them
// in order, on one thread) goes on: decompressing and decoding are most of a frame's cost and need nothing of the
// frames before. Each worker stays at most `lookahead` chunks ahead of the play, so memory stays small.
class DecodedChunks {
 public:
  DecodedChunks(const JournalReader& reader, std::size_t first, std::size_t last, std::string symbol,
                std::int64_t until_us, std::size_t workers)
      : reader_(reader),
        first_(first),
        last_(last),
        symbol_(std::move(symbol)),
        until_us_(until_us),
        slots_(last > first ? last - first : 0),
        next_(first),
        played_(first) {
    for (std::size_t k = 0; k < workers && first < last; ++k) workers_.emplace_back([this] { work(); });
  }
  DecodedChunks(const DecodedChunks&) = delete;
  DecodedChunks& operator=(const DecodedChunks&) = delete;
  ~DecodedChunks() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
  }

  // Chunk `index`'s records before the moment (those before a damaged stretch too), waiting for them; `damaged`
  // says whether it read whole.
  std::vector<PlayRecord> take(std::size_t index, bool& damaged) {
    std::unique_lock lock(mutex_);
    auto& slot = slots_[index - first_];
    changed_.wait(lock, [&] { return slot.ready; });
    played_ = index + 1;
    damaged = slot.damaged;
    auto records = std::move(slot.records);
    lock.unlock();
    changed_.notify_all();
    return records;
  }

 private:
  struct Slot {
    bool ready = false;
    bool damaged = false;
    std::vector<PlayRecord> records;
  };
  static constexpr std::size_t lookahead = 32;

  void work() {
    simdjson::dom::parser parser;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ >= last_ || next_ < played_ + lookahead; });
        if (stop_ || next_ >= last_) return;
        index = next_++;
      }
      Slot slot{true, false, {}};
      const auto& entry = reader_.chunks()[index];
      const auto raw = reader_.raw_chunk(index);
      const auto take = [&](std::int64_t time_us, RecordKind kind, std::string_view text) {
        if (time_us >= until_us_) return;
        PlayRecord record{time_us, kind, UnknownMessage{}, {}};
        if (kind == RecordKind::relay_frame || kind == RecordKind::book_snapshot) {
          record.message = decode_relay_message(parser, text, symbol_);
        } else if (kind == RecordKind::luld_frame) {
          record.text = text;
        }
        slot.records.push_back(std::move(record));
      };
      slot.damaged = !raw || !visit_records(*raw, entry.header.first_time_us, entry.header.records, take);
      {
        std::lock_guard lock(mutex_);
        slots_[index - first_] = std::move(slot);
      }
      changed_.notify_all();
    }
  }

  const JournalReader& reader_;
  std::size_t first_;
  std::size_t last_;
  std::string symbol_;
  std::int64_t until_us_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t next_;    // the next chunk a worker takes
  std::size_t played_;  // chunks before this one the play has taken
  bool stop_ = false;
  std::vector<std::jthread> workers_;  // last: joined before the rest goes
};

// The picture as the records so far made it, and the columns it gave on each beat. The day is played through the
// order flow as the live tasks play it: prints at once, against the book of the last beat; depth records on the
// beat, then the attribution settles.
class Rebuild {
 public:
  Rebuild(std::string symbol, std::int64_t from_us, std::int64_t beat_us, orderflow::VolumeDelta delta)
      : symbol_(std::move(symbol)), book_(symbol_), from_us_(from_us), beat_us_(beat_us), delta_(std::move(delta)) {}

  void take(PlayRecord& record) {
    const std::int64_t time_us = record.time_us;
    // The beats up to this record show the picture before it.
    if (live_) columns_up_to(time_us);
    switch (record.kind) {
      case RecordKind::connection_start:
        // A new connection starts from an empty book (as the live one did), and goes on with the session's volume
        // at each price and its delta; its beats from its first record on, after the gap without a viewer.
        if (live_) closing_beat();
        start_connection(time_us);
        if (!picture_.session_start_us) picture_.session_start_us = time_us;
        break;
      case RecordKind::connection_end:
        closing_beat();
        live_ = false;
        break;
      case RecordKind::relay_session: pending_.push_back(clear_book()); break;
      case RecordKind::book_snapshot:
        // Where a read that starts within a connection starts: the book as it was. Within a connection already
        // followed it says the same again.
        if (!live_) {
          start_connection(time_us);
          pending_.push_back(clear_book());
          queue(record.message);
        }
        break;
      case RecordKind::relay_frame:
        take_relay(record.message, time_us);
        changed_ = true;
        break;
      case RecordKind::delta_reset: delta_.reset(); break;
      case RecordKind::luld_frame: {
        const auto message = decode_luld_message(record.text);
        if (const auto* band = std::get_if<LuldUpdatePayload>(&message)) {
          if (band->symbol.empty() || same_symbol(band->symbol, symbol_)) {
            picture_.band = nlohmann::ordered_json(*band);
            band_ = ChartBand{grouping_key(band->limit_up), grouping_key(band->limit_down)};
          }
        }
        break;
      }
    }
    picture_.journal_end_us = time_us;
  }

  // What the stretch before the full play gave, in order: its prints (the volume figures too) and the records
  // that move the delta or start the session. Without the quotes a print's side is the tick rule's, as the delta
  // takes it for a print that shows neither.
  void take_early(const EarlyRecord& record) {
    switch (record.kind) {
      case EarlyRecord::Kind::connection_start:
        if (!picture_.session_start_us) picture_.session_start_us = record.time_us;
        break;
      case EarlyRecord::Kind::delta_reset: delta_.reset(); break;
      case EarlyRecord::Kind::print: {
        const auto aggressor =
            delta_.on_print(millis(record.time_us), record.price, record.size, orderflow::PrintSide::inside);
        const std::uint8_t side = aggressor == orderflow::Aggressor::seller  ? 0
                                  : aggressor == orderflow::Aggressor::buyer ? 1
                                                                             : 2;
        add_traded_flow(earlier_session_, {{record.price, side, std::max<std::int64_t>(0, record.size)}});
        break;
      }
      case EarlyRecord::Kind::volume:
        if (record.total_volume > 0.0) picture_.total_volume = record.total_volume;
        if (record.vwap > 0.0) picture_.vwap = record.vwap;
        break;
    }
    picture_.journal_end_us = record.time_us;
  }

  // The stretch before as far as it was taken.
  [[nodiscard]] EarlyState early_state(std::size_t chunk, std::size_t damaged) const {
    return {chunk,
            delta_,
            earlier_session_,
            picture_.total_volume,
            picture_.vwap,
            picture_.session_start_us,
            picture_.journal_end_us,
            damaged};
  }

  // Goes on from a checkpoint of the stretch before.
  void resume(const EarlyState& state) {
    delta_ = state.delta;
    earlier_session_ = state.session;
    picture_.total_volume = state.total_volume;
    picture_.vwap = state.vwap;
    picture_.session_start_us = state.session_start_us;
    picture_.journal_end_us = state.journal_end_us;
  }

  // The full play begins: the prints before it join the session's volume.
  void begin_full() {
    flow_.carry_session(earlier_session_);
    for (const auto& [price, figures] : earlier_session_) {
      add_traded_flow(picture_.earlier_profile,
                      {{price, 0, figures.at_bid}, {price, 1, figures.at_ask}, {price, 2, figures.inside}});
    }
    earlier_session_.clear();
    // A reset in the stretch before is in the delta's value; the chart marks only the resets of its own beats.
    (void)delta_.take_reset();
  }

  RestoredPicture finish(std::size_t damaged) {
    if (live_) {
      columns_up_to(picture_.journal_end_us + 1);
      closing_beat();
    }
    picture_.damaged = damaged;
    picture_.session = flow_.session_profile();
    picture_.volume_delta = std::move(delta_);
    return std::move(picture_);
  }

 private:
  static DepthUpdate clear_book() {
    DepthUpdate clear;
    clear.operation = DepthOperation::ClearBook;
    return clear;
  }

  void start_connection(std::int64_t time_us) {
    book_ = L2Book(symbol_);
    pending_.clear();
    orderflow::Attribution next;
    next.carry_session(flow_.session_profile());
    flow_ = std::move(next);
    window_ = LargePrintWindow();
    last_price_.reset();
    band_.reset();
    gap_ = last_beat_us_.has_value();
    live_ = true;
    next_beat_ = time_us;
  }

  // The depth records of a relay frame wait for the beat; the rest is taken at once.
  void take_relay(RelayMessage& message, std::int64_t time_us) {
    if (auto* depth = std::get_if<DepthUpdate>(&message)) {
      pending_.push_back(std::move(*depth));
    } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) {
        row.restated = true;
        pending_.push_back(std::move(row));
      }
    } else if (auto* trade = std::get_if<TradeUpdate>(&message)) {
      const auto verdict = window_.add(trade->size, std::nullopt);
      const auto price = grouping_key(trade->price);
      const auto side = flow_.on_print(millis(time_us), price, trade->size, trade->exchange);
      (void)delta_.on_print(millis(time_us), price, trade->size, side);
      if (time_us >= from_us_) {
        const std::int8_t tick = !last_price_ || trade->price == *last_price_ ? 0
                                 : trade->price > *last_price_                ? 1
                                                                              : -1;
        add_chart_print(prints_, {price, trade->size, tick, verdict.large});
        picture_.prints.push_back(*trade);
      }
      last_price_ = trade->price;
    } else if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
      if (volume->total_volume > 0.0) picture_.total_volume = volume->total_volume;
      if (volume->vwap > 0.0) picture_.vwap = volume->vwap;
    }
  }

  // A snapshot record's rows, restated.
  void queue(RelayMessage& message) {
    if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) {
        row.restated = true;
        pending_.push_back(std::move(row));
      }
    }
  }

  // The depth task's beat: the records since the last one applied to the book, each row's change told to the
  // order flow, which then settles; the delta looks at the clock.
  void beat(std::int64_t time_us) {
    const orderflow::Millis now = millis(time_us);
    for (auto& update : pending_) {
      if (update.operation == DepthOperation::ClearBook) {
        book_.apply_update(std::move(update));
        flow_.on_clear(now);
        continue;
      }
      const Side side = update.side;
      const std::int32_t position = update.position;
      const bool restated = update.restated;
      const BookSide& rows = side == Side::Bid ? book_.bids() : book_.asks();
      auto before = orderflow::row_state_at(rows, position);
      book_.apply_update(std::move(update));
      auto after = orderflow::row_state_at(rows, position);
      if (before || after) flow_.on_row({side, std::move(before), std::move(after), restated});
    }
    pending_.clear();
    flow_.settle(now);
    auto flow = flow_.take_beat_flow();
    (void)flow_.take_changed();
    delta_.on_time(now);
    const std::int64_t cvd = delta_.value();
    const bool reset = delta_.take_reset();
    const std::int64_t gap = gap_ && last_beat_us_ ? (time_us - *last_beat_us_) / 1000 : 0;
    gap_ = false;
    last_beat_us_ = time_us;
    if (time_us < from_us_) {
      add_traded_flow(picture_.earlier_profile, flow);
      return;
    }
    ChartColumn column = column_at(time_us);
    column.flow = std::move(flow);
    column.cvd = cvd;
    column.cvd_reset = reset;
    column.gap_ms = gap;
    picture_.columns.push_back(std::move(column));
  }

  // A beat for every point of the grid before `time_us`.
  void columns_up_to(std::int64_t time_us) {
    while (next_beat_ < time_us) {
      beat(next_beat_);
      next_beat_ += beat_us_;
      changed_ = false;
    }
  }

  // What came after the last beat of a connection: the beat after it showed that (the live chart's own grid lies a
  // little apart from this one, so its last beat may fall between the last record and the end).
  void closing_beat() {
    if (!changed_) return;
    beat(next_beat_);
    next_beat_ += beat_us_;
    changed_ = false;
  }

  ChartColumn column_at(std::int64_t time_us) {
    ChartColumn column;
    column.time_ms = time_us / 1000;
    column.bids = sizes_by_price(book_.bids(), ChartHistory::levels_per_side, true);
    column.asks = sizes_by_price(book_.asks(), ChartHistory::levels_per_side, false);
    if (!column.bids.empty()) column.best_bid = column.bids.front().price;
    if (!column.asks.empty()) column.best_ask = column.asks.front().price;
    if (picture_.vwap > 0.0) column.vwap = grouping_key(picture_.vwap);
    column.band = band_;
    column.prints = std::exchange(prints_, {});
    return column;
  }

  std::string symbol_;
  L2Book book_;
  std::int64_t from_us_;
  std::int64_t beat_us_;
  bool live_ = false;     // a connection ran: beats make columns
  bool changed_ = false;  // frames taken since the last beat
  bool gap_ = false;      // the next beat follows a stretch without a viewer
  std::int64_t next_beat_ = 0;
  std::optional<std::int64_t> last_beat_us_;
  std::vector<DepthUpdate> pending_;  // depth records waiting for the beat
  orderflow::Attribution flow_;
  orderflow::VolumeDelta delta_;
  LargePrintWindow window_;
  std::optional<double> last_price_;
  std::vector<ChartPrint> prints_;  // since the last column
  std::optional<ChartBand> band_;
  std::unordered_map<orderflow::Price, orderflow::SessionFigures> earlier_session_;  // before the full play
  RestoredPicture picture_;
};

// Takes the prints of chunks [0, `full`) into `rebuild`: from the last of `checkpoints` before them (for a delta of
// `settings`), their parts read side by side, then played in order, leaving a checkpoint on the way at each
// `EarlyCheckpoints::every`-th chunk. The chunks that did not read.
std::size_t take_early_stretch(const JournalReader& reader, const std::string& symbol, std::size_t full,
                               const orderflow::VolumeDelta& settings, Rebuild& rebuild,
                               EarlyCheckpoints* checkpoints) {
  std::size_t first = 0;
  std::size_t damaged = 0;
  if (const EarlyState* known = checkpoints ? checkpoints->at_or_before(full, settings) : nullptr) {
    rebuild.resume(*known);
    first = known->chunk;
    damaged = known->damaged;
  }
  const std::size_t parts = early_readers(full - first);
  std::vector<EarlyPart> early(parts);
  {
    std::vector<std::jthread> readers;
    const auto bound = [&](std::size_t k) { return first + k * (full - first) / parts; };
    for (std::size_t k = 1; k < parts; ++k) {
      readers.emplace_back([&, k] { early[k] = read_early(reader, bound(k), bound(k + 1), symbol); });
    }
    early[0] = read_early(reader, bound(0), bound(1), symbol);
  }
  for (auto& part : early) {
    std::size_t mark = 0;
    for (std::size_t r = 0; r <= part.records.size(); ++r) {
      for (; mark < part.marks.size() && part.marks[mark].record == r; ++mark) {
        if (checkpoints && part.marks[mark].chunk > first) {
          checkpoints->keep(rebuild.early_state(part.marks[mark].chunk, damaged + part.marks[mark].damaged));
        }
      }
      if (r < part.records.size()) rebuild.take_early(part.records[r]);
    }
    damaged += part.damaged;
  }
  return damaged;
}

}  // namespace

Result<std::optional<RestoredPicture>> restore_picture(const std::filesystem::path& folder, const std::string& symbol,
                                                       std::int64_t now_us, std::int64_t window_us,
                                                       std::int64_t beat_ms, orderflow::VolumeDelta delta,
                                                       std::size_t full_records) {
  const auto path = journal_file(folder, symbol, new_york_day(now_us));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<RestoredPicture>();
  auto reader = JournalReader::open(path);
  if (!reader) return reader.error();
  return restore_picture(*reader, symbol, now_us, window_us, beat_ms, std::move(delta), full_records,
                         std::numeric_limits<std::int64_t>::max());
}

std::optional<RestoredPicture> restore_picture(JournalReader& reader, const std::string& symbol, std::int64_t now_us,
                                               std::int64_t window_us, std::int64_t beat_ms,
                                               orderflow::VolumeDelta delta, std::size_t full_records,
                                               std::int64_t until_us, EarlyCheckpoints* checkpoints) {
  // The chunks that start before `until_us` (they are in time order); records from it on are left out.
  std::size_t end = reader.chunks().size();
  while (end > 0 && reader.chunks()[end - 1].header.first_time_us >= until_us) --end;
  const std::vector<ChunkEntry> chunks(reader.chunks().begin(), reader.chunks().begin() + end);
  if (chunks.empty()) return std::nullopt;
  // The whole day, so the session's volume at each price and its delta run from its first connection: the last
  // `full_records` records (at least the window) played through the book and the order flow from a chunk where the
  // book is known, the prints before them alone. Only the last `window_us` become chart columns.
  const std::int64_t from = now_us - window_us;
  std::size_t reach = chunks.size();
  for (std::size_t counted = 0; reach > 0 && counted < full_records;) counted += chunks[--reach].header.records;
  const std::size_t full =
      std::min(*reader.seek_chunk(from),
               reach < chunks.size() ? *reader.seek_chunk(chunks[reach].header.first_time_us) : chunks.size() - 1);
  const orderflow::VolumeDelta settings(delta.filter(), delta.reset_at_open());
  Rebuild rebuild(symbol, from, beat_ms * 1000, std::move(delta));
  std::size_t damaged = take_early_stretch(reader, symbol, full, settings, rebuild, checkpoints);
  rebuild.begin_full();
  {
    DecodedChunks decoded(reader, full, chunks.size(), symbol, until_us, restore_threads());
    for (std::size_t i = full; i < chunks.size(); ++i) {
      bool chunk_damaged = false;
      for (auto& record : decoded.take(i, chunk_damaged)) rebuild.take(record);
      damaged += chunk_damaged ? 1 : 0;
    }
  }
  auto picture = rebuild.finish(reader.damaged_stretches() + damaged);
  if (picture.columns.empty() && picture.prints.empty() && picture.session.empty()) return std::nullopt;
  return picture;
}

void keep_early_checkpoints(const JournalReader& reader, const std::string& symbol, const orderflow::VolumeDelta& delta,
                            EarlyCheckpoints& checkpoints) {
  const orderflow::VolumeDelta settings(delta.filter(), delta.reset_at_open());
  Rebuild rebuild(symbol, 0, 1, settings);
  (void)take_early_stretch(reader, symbol, reader.chunks().size(), settings, rebuild, &checkpoints);
}

const EarlyState* EarlyCheckpoints::at_or_before(std::size_t chunk, const orderflow::VolumeDelta& delta) const {
  const EarlyState* found = nullptr;
  for (const auto& state : states_) {
    if (state.chunk > chunk) break;
    if (state.delta.filter() == delta.filter() && state.delta.reset_at_open() == delta.reset_at_open()) {
      found = &state;
    }
  }
  return found;
}

void EarlyCheckpoints::keep(EarlyState state) {
  // Kept for one delta's settings: others start the checkpoints again.
  if (!states_.empty() && (states_.front().delta.filter() != state.delta.filter() ||
                           states_.front().delta.reset_at_open() != state.delta.reset_at_open())) {
    states_.clear();
  }
  const auto at = std::lower_bound(states_.begin(), states_.end(), state.chunk,
                                   [](const EarlyState& kept, std::size_t c) { return kept.chunk < c; });
  if (at != states_.end() && at->chunk == state.chunk) return;
  states_.insert(at, std::move(state));
}

std::size_t EarlyCheckpoints::bytes() const {
  // A node of the map holds its pair and the next pointer (and the hash); a bucket one pointer.
  std::size_t total = states_.capacity() * sizeof(states_.front());
  for (const auto& state : states_) {
    total += state.session.size() * (sizeof(std::pair<const orderflow::Price, orderflow::SessionFigures>) + 16) +
             state.session.bucket_count() * sizeof(void*);
  }
  return total;
}

TapeStart take_picture(AppState& state, RestoredPicture& picture, bool gap_after) {
  {
    auto chart = state.chart.lock();
    chart->carry_profile(picture.earlier_profile);
    for (auto& column : picture.columns) chart->add(std::move(column));
    // The live feed's first beat follows the restart's gap.
    if (gap_after) chart->mark_gap();
  }
  state.attribution.lock()->carry_session(picture.session);
  (void)picture.volume_delta.take_reset();
  state.volume_delta.set(std::move(picture.volume_delta));
  if (picture.total_volume > 0.0) state.total_volume.set(picture.total_volume);
  if (picture.vwap > 0.0) state.vwap.set(picture.vwap);
  const std::size_t shown = std::min(picture.prints.size(), restored_tape_rows);
  return TapeStart{std::move(picture.prints), shown};
}

TapeStart restore_connection(AppState& state, const std::string& symbol) {
  if (state.replaying.load()) return {};
  const auto folder = journal_folder();
  if (!folder) return {};
  const auto logger = log::module("quillmark_gui::journal");
  const auto started = std::chrono::steady_clock::now();
  const auto now_us = unix_now_us();
  const OrderFlowSettings flow = state.settings.get().order_flow;
  auto restored =
      restore_picture(*folder, symbol, now_us, 30LL * 60 * 1'000'000, state.timings.beat.count(),
                      orderflow::VolumeDelta({flow.cvd_min_size, flow.cvd_max_size}, flow.cvd_reset_at_open));
  if (!restored) {
    logger->warn("Journal of {} not restored: {}", symbol, restored.error().message);
    return {};
  }
  if (!*restored) return {};
  auto& picture = **restored;
  auto tape = take_picture(state, picture, true);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logger->info(
      "Journal of {} restored: {} chart beats, {} prints and the session's volume at {} prices up to {} s ago, in {} "
      "ms{}",
      symbol, picture.columns.size(), picture.prints.size(), picture.session.size(),
      (now_us - picture.journal_end_us) / 1'000'000, took,
      picture.damaged ? fmt::format(" ({} damaged stretches skipped)", picture.damaged) : std::string());
  return tape;
}

}  // namespace quillmark::app::journal
