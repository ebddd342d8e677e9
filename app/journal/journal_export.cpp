/*
 * Turns one journaled day into CSV. parse_export_request checks the command line's parts and fixes
 * the time bounds; export_csv then opens the day's file and feeds its records, in file order, to a
 * CsvWriter. That writer carries the last price and the large-print window from record to record,
 * so it has to see the records before the wanted stretch too, though it prints no rows for them.
 */
#include "app/journal/journal_export.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include "app/connection/large_print.hpp"
#include "app/journal/journal_format.hpp"
#include "app/symbol.hpp"
#include "src/new_york_time.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app::journal {
namespace {

// A CSV field: quoted when it holds a comma, a quote or a line break (quotes doubled).
std::string field(std::string_view text) {
  // Plain text passes unchanged; a"b,c comes out as "a""b,c".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

const char* operation_name(DepthOperation operation) {
  switch (operation) {
    case DepthOperation::Insert: return "insert";
    case DepthOperation::Update: return "update";
    case DepthOperation::Delete: return "delete";
    case DepthOperation::ClearBook: return "clear";
  }
  return "update";
}

// No time given means no bound. The text must already have the form HH:MM, since the digits are
// taken by position and std::stoi throws where it finds none.
std::optional<std::int64_t> time_on(const std::string& day, const std::optional<std::string>& hh_mm) {
  if (!hh_mm) return std::nullopt;
  return new_york_time(day, std::stoi(hh_mm->substr(0, 2)), std::stoi(hh_mm->substr(3, 2)));
}

// Writes the CSV rows of one kind, record by record.
class CsvWriter {
 public:
  CsvWriter(const ExportRequest& request, std::ostream& out) : request_(request), out_(out) {
    out_ << (request.trades ? "receive_time,time,price,size,exchange,tick,large\n"
                            : "receive_time,side,position,operation,price,size,exchange\n");
  }

  void take(const Record& record) {
    if (record.kind == RecordKind::connection_start) {
      // Each connection's tape started afresh: no print before, no sizes known.
      window_ = LargePrintWindow();
      last_price_.reset();
      return;
    }
    // The start is included and the end is not: with 10:00 to 10:30, a record at exactly
    // 10:30:00.000000 is left out, so adjoining exports share no row.
    const bool shown = (!request_.from_us || record.time_us >= *request_.from_us) &&
                       (!request_.to_us || record.time_us < *request_.to_us);
    if (record.kind == RecordKind::relay_session) {
      // Keeps the seven depth columns: side, position, price, size and exchange stay empty around
      // the operation.
      if (shown && !request_.trades) out_ << new_york_timestamp(record.time_us) << ",,,clear,,,\n";
      return;
    }
    if (record.kind != RecordKind::relay_frame) return;
    auto message = decode_relay_message(parser_, record.text, request_.symbol);
    if (auto* trade = std::get_if<TradeUpdate>(&message)) {
      // The verdict counts every print of the connection, shown or not, as the tape did.
      const auto verdict = window_.add(trade->size, std::nullopt);
      // The first print of a connection has nothing to compare with and gets 0. Prices 5.00, 5.01,
      // 5.01, 4.99 give 0, 1, 0, -1. The price is remembered even for prints not shown, so the
      // first row of a stretch is still measured against the print before it.
      const int tick = !last_price_ || trade->price == *last_price_ ? 0 : trade->price > *last_price_ ? 1 : -1;
      last_price_ = trade->price;
      if (shown && request_.trades) {
        out_ << fmt::format("{},{},{},{},{},{},{}\n", new_york_timestamp(record.time_us), field(trade->time),
                            trade->price, trade->size, field(trade->exchange), tick, verdict.large);
      }
    } else if (shown && !request_.trades) {
      if (auto* depth = std::get_if<DepthUpdate>(&message)) {
        row(record.time_us, *depth);
      } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
        // One snapshot record becomes a row for each insert, all with the same receive time.
        for (const auto& insert : snapshot->inserts) row(record.time_us, insert);
      }
    }
  }

 private:
  void row(std::int64_t time_us, const DepthUpdate& depth) {
    out_ << fmt::format("{},{},{},{},{},{},{}\n", new_york_timestamp(time_us), depth.side == Side::Bid ? "bid" : "ask",
                        depth.position, operation_name(depth.operation), depth.price, depth.size,
                        field(depth.exchange));
  }

  // Held by reference: the request and the stream must outlive this writer.
  const ExportRequest& request_;
  std::ostream& out_;
  simdjson::dom::parser parser_;
  LargePrintWindow window_;
  std::optional<double> last_price_;
};

}  // namespace

std::string new_york_timestamp(std::int64_t unix_us) {
  const std::int64_t offset = new_york_utc_offset_us(unix_us);
  const std::int64_t local = unix_us + offset;
  const std::int64_t day_us = 86'400'000'000;
  // The remainder of a negative number is negative in C++, so a day is added and the remainder
  // taken again: -1 becomes 86,399,999,999, the last microsecond of the day before.
  const std::int64_t in_day = ((local % day_us) + day_us) % day_us;
  const std::int64_t seconds = in_day / 1'000'000;
  // new_york_day adds the offset itself, so it is given the UTC time and not the local one. The
  // minus sign is part of the format: an offset of -18,000,000,000 µs is negated and divided to 5,
  // written -05:00.
  return fmt::format("{}T{:02}:{:02}:{:02}.{:06}-{:02}:00", new_york_day(unix_us), seconds / 3600, seconds / 60 % 60,
                     seconds % 60, in_day % 1'000'000, -offset / 3'600'000'000);
}

Result<ExportRequest> parse_export_request(const std::string& kind, const std::optional<std::string>& target,
                                           const std::optional<std::string>& from,
                                           const std::optional<std::string>& to) {
  ExportRequest request;
  request.trades = kind == "trades";
  const auto at = target ? target->rfind('@') : std::string::npos;
  if (!target || at == std::string::npos) return fail("--export needs SYMBOL@YYYY-MM-DD, for example ABAT@2027-01-04");
  request.symbol = normalize_symbol(target->substr(0, at));
  if (request.symbol.empty()) return fail("--export needs SYMBOL@YYYY-MM-DD: the symbol is empty");
  if (auto checked = check_symbol(request.symbol); !checked) return checked.error();
  request.day = target->substr(at + 1);
  // Midnight is converted just to learn whether the day is a real date.
  if (!new_york_time(request.day, 0, 0)) return fail(request.day + " is not a date YYYY-MM-DD");
  request.from_us = time_on(request.day, from);
  request.to_us = time_on(request.day, to);
  // Equal times are refused as well, as the end is not included and the stretch would be empty.
  if (request.from_us && request.to_us && *request.to_us <= *request.from_us) {
    return fail("--to " + *to + " is not after --from " + *from);
  }
  return request;
}

Result<> export_csv(const ExportRequest& request, const std::filesystem::path& folder, std::ostream& out,
                    std::ostream& notes) {
  const auto path = journal_file(folder, request.symbol, request.day);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return fail("There is no journal of " + request.symbol + " on " + request.day + " (" + path.string() + ")");
  }
  auto reader = JournalReader::open(path);
  if (!reader) return reader.error();
  CsvWriter csv(request, out);
  for (std::size_t i = 0; i < reader->chunks().size(); ++i) {
    const auto& header = reader->chunks()[i].header;
    // Chunks are in time order, so nothing from here on can fall before the end. Chunks before the
    // start are still read, for the tick and the large-print window.
    if (request.to_us && header.first_time_us >= *request.to_us) break;
    if (auto records = reader->read_chunk(i)) {
      for (const auto& record : *records) csv.take(record);
    }
  }
  // Asked after the loop, because read_chunk adds the chunks that fail to decode to those found
  // damaged on opening.
  if (const auto damaged = reader->damaged_stretches(); damaged != 0) {
    notes << "quillmark: skipped " << damaged << " damaged stretch" << (damaged == 1 ? "" : "es") << " of "
          << path.string() << "\n";
  }
  return {};
}

}  // namespace quillmark::app::journal
