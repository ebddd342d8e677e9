#include "app/journal/restore.hpp"

#include <chrono>
#include <limits>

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

// The picture as the records so far made it, and the columns it gave on each beat.
class Rebuild {
 public:
  Rebuild(std::string symbol, std::int64_t from_us, std::int64_t beat_us)
      : symbol_(std::move(symbol)), book_(symbol_), from_us_(from_us), beat_us_(beat_us) {}

  void take(const Record& record) {
    // The beats up to this record show the picture before it.
    if (live_) columns_up_to(record.time_us);
    switch (record.kind) {
      case RecordKind::connection_start:
        // A new connection starts from nothing (as the live one did); its beats from its first record on.
        book_ = L2Book(symbol_);
        window_ = LargePrintWindow();
        last_price_.reset();
        band_.reset();
        live_ = true;
        next_beat_ = record.time_us;
        break;
      case RecordKind::connection_end:
        closing_beat();
        live_ = false;
        break;
      case RecordKind::relay_session: book_ = L2Book(symbol_); break;
      case RecordKind::book_snapshot: {
        // Where a seek starts: the book as it was. Within a read that began earlier it says the same again.
        book_ = L2Book(symbol_);
        apply(record.text);
        if (!live_) {
          live_ = true;
          next_beat_ = record.time_us;
        }
        break;
      }
      case RecordKind::relay_frame:
        apply(record.text, record.time_us);
        changed_ = true;
        break;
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
    picture_.journal_end_us = record.time_us;
  }

  RestoredPicture finish(std::size_t damaged) {
    if (live_) {
      columns_up_to(picture_.journal_end_us + 1);
      closing_beat();
    }
    picture_.damaged = damaged;
    return std::move(picture_);
  }

 private:
  void apply(std::string_view text, std::int64_t time_us = 0) {
    auto message = decode_relay_message(parser_, text, symbol_);
    if (auto* depth = std::get_if<DepthUpdate>(&message)) {
      book_.apply_update(std::move(*depth));
    } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      for (auto& row : snapshot->inserts) book_.apply_update(std::move(row));
    } else if (auto* trade = std::get_if<TradeUpdate>(&message)) {
      const auto verdict = window_.add(trade->size, std::nullopt);
      if (time_us >= from_us_) {
        const std::int8_t tick = !last_price_ || trade->price == *last_price_ ? 0
                                 : trade->price > *last_price_                ? 1
                                                                              : -1;
        add_chart_print(prints_, {grouping_key(trade->price), trade->size, tick, verdict.large});
        picture_.prints.push_back(*trade);
      }
      last_price_ = trade->price;
    } else if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
      if (volume->total_volume > 0.0) picture_.total_volume = volume->total_volume;
      if (volume->vwap > 0.0) picture_.vwap = volume->vwap;
    }
  }

  // A column for every beat of the grid before `time_us`, from the start of the stretch on.
  void columns_up_to(std::int64_t time_us) {
    while (next_beat_ < time_us) {
      if (next_beat_ >= from_us_) picture_.columns.push_back(column_at(next_beat_));
      next_beat_ += beat_us_;
      changed_ = false;
    }
  }

  // What came after the last beat of a connection: the beat after it showed that (the live chart's own grid lies a
  // little apart from this one, so its last beat may fall between the last record and the end).
  void closing_beat() {
    if (!changed_) return;
    if (next_beat_ >= from_us_) picture_.columns.push_back(column_at(next_beat_));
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
  std::int64_t next_beat_ = 0;
  LargePrintWindow window_;
  std::optional<double> last_price_;
  std::vector<ChartPrint> prints_;  // since the last column
  std::optional<ChartBand> band_;
  simdjson::dom::parser parser_;
  RestoredPicture picture_;
};

}  // namespace

Result<std::optional<RestoredPicture>> restore_picture(const std::filesystem::path& folder, const std::string& symbol,
                                                       std::int64_t now_us, std::int64_t window_us,
                                                       std::int64_t beat_ms) {
  const auto path = journal_file(folder, symbol, new_york_day(now_us));
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<RestoredPicture>();
  auto reader = JournalReader::open(path);
  if (!reader) return reader.error();
  return restore_picture(*reader, symbol, now_us, window_us, beat_ms, std::numeric_limits<std::int64_t>::max());
}

std::optional<RestoredPicture> restore_picture(JournalReader& reader, const std::string& symbol, std::int64_t now_us,
                                               std::int64_t window_us, std::int64_t beat_ms, std::int64_t until_us) {
  const std::int64_t from = now_us - window_us;
  const auto start = reader.seek_chunk(from);
  if (!start) return std::nullopt;
  Rebuild rebuild(symbol, from, beat_ms * 1000);
  bool more = true;
  for (std::size_t i = *start; more && i < reader.chunks().size(); ++i) {
    if (auto records = reader.read_chunk(i)) {
      for (const auto& record : *records) {
        if (record.time_us >= until_us) {
          more = false;
          break;
        }
        rebuild.take(record);
      }
    }
  }
  auto picture = rebuild.finish(reader.damaged_stretches());
  if (picture.columns.empty() && picture.prints.empty()) return std::nullopt;
  return picture;
}

TapeStart restore_connection(AppState& state, const std::string& symbol) {
  if (state.replaying.load()) return {};
  const auto folder = journal_folder();
  if (!folder) return {};
  const auto logger = log::module("quillmark_gui::journal");
  const auto started = std::chrono::steady_clock::now();
  const auto now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto restored = restore_picture(*folder, symbol, now_us, 30LL * 60 * 1'000'000, state.timings.beat.count());
  if (!restored) {
    logger->warn("Journal of {} not restored: {}", symbol, restored.error().message);
    return {};
  }
  if (!*restored) return {};
  auto& picture = **restored;
  {
    auto chart = state.chart.lock();
    for (auto& column : picture.columns) chart->add(std::move(column));
  }
  if (picture.total_volume > 0.0) state.total_volume.set(picture.total_volume);
  if (picture.vwap > 0.0) state.vwap.set(picture.vwap);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  logger->info("Journal of {} restored: {} chart beats and {} prints up to {} s ago, in {} ms{}", symbol,
               picture.columns.size(), picture.prints.size(), (now_us - picture.journal_end_us) / 1'000'000, took,
               picture.damaged ? fmt::format(" ({} damaged stretches skipped)", picture.damaged) : std::string());
  const std::size_t shown = std::min(picture.prints.size(), restored_tape_rows);
  return TapeStart{std::move(picture.prints), shown};
}

}  // namespace quillmark::app::journal
