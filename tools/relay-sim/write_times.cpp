/*
 * Formats subscription headers and write records into one string, which goes to the file when a
 * note brings it to 256 KiB, on an explicit flush, or at destruction.
 */
#include "tools/relay-sim/write_times.hpp"

#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

namespace quillmark::relay_sim {
namespace {

constexpr std::size_t flush_bytes = 256 * 1024;

}  // namespace

WriteTimesLog::WriteTimesLog(const std::string& path) : out_(path, std::ios::out | std::ios::trunc) {
  if (!out_) {
    throw std::runtime_error("cannot write the write-times file " + path);
  }
  // A note line takes at most 63 bytes (three 20-character numbers, two spaces, a newline), so the
  // one that crosses the threshold fits without reallocating.
  pending_.reserve(flush_bytes + 64);
}

WriteTimesLog::~WriteTimesLog() { flush(); }

void WriteTimesLog::begin(std::uint64_t connection, std::string_view symbol) {
  fmt::format_to(std::back_inserter(pending_), "# conn {} {}\n", connection, symbol);
}

void WriteTimesLog::note(std::uint64_t first, std::uint64_t count, std::int64_t unix_ns) {
  fmt::format_to(std::back_inserter(pending_), "{} {} {}\n", first, count, unix_ns);
  if (pending_.size() >= flush_bytes) {
    flush();
  }
}

void WriteTimesLog::flush() {
  if (pending_.empty()) {
    return;
  }
  out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  out_.flush();
  pending_.clear();
}

}  // namespace quillmark::relay_sim
