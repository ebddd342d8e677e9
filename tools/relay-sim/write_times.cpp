#include "tools/relay-sim/write_times.hpp"

#include <charconv>
#include <stdexcept>

namespace quillmark::relay_sim {
namespace {

constexpr std::size_t flush_bytes = 256 * 1024;

template <class Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace

WriteTimesLog::WriteTimesLog(const std::string& path) : out_(path, std::ios::out | std::ios::trunc) {
  if (!out_) {
    throw std::runtime_error("cannot write the write-times file " + path);
  }
  pending_.reserve(flush_bytes + 64);
}

WriteTimesLog::~WriteTimesLog() { flush(); }

void WriteTimesLog::begin(std::uint64_t connection, std::string_view symbol) {
  pending_ += "# conn ";
  append_integer(pending_, connection);
  pending_ += ' ';
  pending_ += symbol;
  pending_ += '\n';
}

void WriteTimesLog::note(std::uint64_t first, std::uint64_t count, std::int64_t unix_ns) {
  append_integer(pending_, first);
  pending_ += ' ';
  append_integer(pending_, count);
  pending_ += ' ';
  append_integer(pending_, unix_ns);
  pending_ += '\n';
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
