/*
 * Finds journal files, opens one as a replay session and keeps the state that the commands and the
 * playing feed share. A journal's chunk times give the clock its start and end, and the shown
 * moment begins at that start. From then on the feed reports the beat it has shown and whether its
 * records have run out, and the status puts these together with the clock under one mutex.
 */
#include "app/replay/replay_session.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace quillmark::app::replay {
namespace {

// The first and last receive times of a journal's chunks; none when it holds none.
std::optional<std::pair<std::int64_t, std::int64_t>> span_of(const journal::JournalReader& reader) {
  if (reader.chunks().empty()) return std::nullopt;
  std::int64_t first = reader.chunks().front().header.first_time_us;
  std::int64_t last = first;
  // Looks at every chunk's header, so the span holds even if the chunks are not in time order.
  for (const auto& chunk : reader.chunks()) {
    first = std::min(first, chunk.header.first_time_us);
    last = std::max(last, chunk.header.last_time_us);
  }
  return std::pair{first, last};
}

}  // namespace

std::vector<JournalDay> list_journal_days(const std::filesystem::path& folder) {
  std::vector<JournalDay> days;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty loop instead of an exception, and so
  // an empty list.
  for (const auto& symbol_dir : std::filesystem::directory_iterator(folder, ec)) {
    if (!symbol_dir.is_directory(ec)) continue;
    for (const auto& file : std::filesystem::directory_iterator(symbol_dir.path(), ec)) {
      if (file.path().extension() != ".qmj") continue;
      auto reader = journal::JournalReader::open(file.path());
      if (!reader) continue;
      const auto span = span_of(*reader);
      if (!span) continue;
      days.push_back({reader->header().symbol, reader->header().day, file.file_size(ec), span->first, span->second});
    }
  }
  // Days are YYYY-MM-DD, so comparing them as text orders them by date: "2024-03-05" comes before
  // "2024-03-04", and symbols within a day go from A to Z.
  std::sort(days.begin(), days.end(), [](const JournalDay& a, const JournalDay& b) {
    return a.day != b.day ? a.day > b.day : a.symbol < b.symbol;
  });
  return days;
}

nlohmann::ordered_json journal_day_json(const JournalDay& day) {
  return {{"symbol", day.symbol},
          {"day", day.day},
          {"bytes", day.bytes},
          {"first", day.first_us / 1000},
          {"last", day.last_us / 1000}};
}

Result<std::shared_ptr<ReplaySession>> ReplaySession::open(const std::filesystem::path& folder,
                                                           const std::string& symbol, const std::string& day) {
  const auto path = journal::journal_file(folder, symbol, day);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return fail("There is no journal of " + symbol + " on " + day + ".");
  auto reader = journal::JournalReader::open(path);
  if (!reader) return reader.error();
  // The constructor dereferences the span unchecked, so a journal without chunks must be turned
  // away here.
  if (!span_of(*reader)) return fail("The journal of " + symbol + " on " + day + " holds nothing to replay.");
  return std::make_shared<ReplaySession>(symbol, day, std::move(*reader));
}

// The order of the members matters: `clock_` takes its span from `reader_`, and `shown_us_` its
// start from `clock_`.
ReplaySession::ReplaySession(std::string symbol, std::string day, journal::JournalReader reader)
    : symbol_(std::move(symbol)),
      day_(std::move(day)),
      reader_(std::move(reader)),
      clock_(span_of(reader_)->first, span_of(reader_)->second),
      shown_us_(clock_.start()) {}

void ReplaySession::shown(std::int64_t recorded_us) {
  std::lock_guard lock(mutex_);
  shown_us_ = recorded_us;
}

void ReplaySession::played_out(bool done) {
  std::lock_guard lock(mutex_);
  played_out_ = done;
}

void ReplaySession::wake_feed(std::shared_ptr<runtime::Notifier> feed) {
  std::lock_guard lock(mutex_);
  feed_ = std::move(feed);
}

// Division drops part milliseconds: a start of 5,999 µs is sent as 5, and a seek back to 5,000 µs
// is clamped to the start. "ended" needs both conditions, as the feed can run out of records
// before the clock reaches the end.
nlohmann::ordered_json ReplaySession::status_json() {
  std::lock_guard lock(mutex_);
  const std::int64_t wall = wall_now_us();
  return {{"symbol", symbol_},
          {"day", day_},
          {"playing", clock_.playing()},
          {"speed", clock_.fastest() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(clock_.speed())},
          {"time", shown_us_ / 1000},
          {"start", clock_.start() / 1000},
          {"end", clock_.end() / 1000},
          {"ended", played_out_ && clock_.ended(wall)}};
}

// Steady time has no relation to the recorded epoch times; `wall_point` in the feed relies on this
// same scale for its waits.
std::int64_t ReplaySession::wall_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace quillmark::app::replay
