#pragma once
// When the depth records of each relay subscription went to the socket, for feed-to-screen timings.
//
// The file is text: a line "# conn N SYMBOL" opens each subscription, then one line per socket write
// that completed records, "first count unix_ns": records first .. first+count-1 went out with that
// write, and unix_ns is the wall clock (CLOCK_REALTIME, nanoseconds since the epoch) read just before
// the write was made. Records are numbered from 1 per subscription, snapshot rows included, one per row, which is
// how the viewer's book counts the records it applies (its update_count). Lines gather in memory and
// go to the file in large pieces, so noting costs little even at hundreds of thousands of records a
// second.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmark::relay_sim {

/// The write-times file. Single-threaded.
class WriteTimesLog {
 public:
  /// Opens (truncates) `path`; throws std::runtime_error when it cannot.
  explicit WriteTimesLog(const std::string& path);
  /// Writes what is still gathered.
  ~WriteTimesLog();
  WriteTimesLog(const WriteTimesLog&) = delete;
  WriteTimesLog& operator=(const WriteTimesLog&) = delete;

  /// Opens the block of a new subscription.
  void begin(std::uint64_t connection, std::string_view symbol);
  /// Records first .. first+count-1 reached the socket at `unix_ns`.
  void note(std::uint64_t first, std::uint64_t count, std::int64_t unix_ns);
  /// Writes what has gathered to the file.
  void flush();

 private:
  std::ofstream out_;
  std::string pending_;
};

}  // namespace quillmark::relay_sim
