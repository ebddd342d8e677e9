#include "app/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <string>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "src/utf8.hpp"

namespace quillmark::app {
namespace {

constexpr std::string_view dim = "\x1b[2m";

// The most of a line's head a summary repeats, in characters.
constexpr std::size_t limits_head_chars = 80;
constexpr std::string_view reset = "\x1b[0m";

// The level as five right-aligned capitals; spdlog's "critical" is reported as ERROR.
std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "TRACE";
    case spdlog::level::debug: return "DEBUG";
    case spdlog::level::info: return " INFO";
    case spdlog::level::warn: return " WARN";
    default: return "ERROR";
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    const auto since_epoch = msg.time.time_since_epoch();
    const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
    // Only the remainder below a whole second: a record 7.123456 s past the epoch gives seconds 7
    // and micros 123456, printed as 00:00:07.123456.
    const auto micros = duration_cast<microseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    // The reentrant call fills the local struct instead of a shared static one, so threads cannot
    // overwrite each other's time. UTC is what the trailing Z promises.
    gmtime_r(&whole, &utc);

    auto out = std::back_inserter(dest);
    if (colour_) append(dest, dim);
    // tm counts years from 1900 and months from 0, hence the two additions. The zero-padded widths
    // keep timestamps aligned.
    fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                   utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
    if (colour_) append(dest, reset);
    dest.push_back(' ');
    if (colour_) append(dest, level_colour(msg.level));
    append(dest, level_text(msg.level));
    if (colour_) append(dest, reset);
    dest.push_back(' ');
    if (colour_) append(dest, dim);
    append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
    dest.push_back(':');
    if (colour_) append(dest, reset);
    dest.push_back(' ');
    append(dest, std::string_view(msg.payload.data(), msg.payload.size()));
    dest.push_back('\n');
  }

  // spdlog clones a formatter to give loggers their own, so the copy has to carry the colour
  // choice along.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  static void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
  }

  bool colour_;
};

}  // namespace

// The null test must come first, as the second reads through the pointer. An empty value counts as
// unset, while any other, even "0", turns colour off.
bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour) { return std::make_unique<LineFormatter>(colour); }

// Matching is exact and case-sensitive: "WARN" or "warning" gives none, and the caller chooses the
// fallback.
std::optional<spdlog::level::level_enum> log_level_named(std::string_view name) {
  if (name == "trace") return spdlog::level::trace;
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warn") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  return std::nullopt;
}

namespace {

// What a file that is not a regular one is, for the refusal.
std::string_view file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a directory";
  return "not a regular file";
}

// The head of a line that names its kind: the text before the first ": ", or the whole text.
std::string_view kind_head(std::string_view text) {
  const auto colon = text.find(": ");
  return colon == std::string_view::npos ? text : text.substr(0, colon);
}

// Writes every byte of `bytes` to `fd`, again after an interruption; false with errno set on failure.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The log's one sink: each record a line on a descriptor (standard output, or the log file, rotated at its size),
// DEBUG and TRACE lines summarised when they repeat, and a failed write said once on standard error.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(int fd, std::optional<std::filesystem::path> file, std::uint64_t rotate_at)
      : fd_(fd), file_(std::move(file)), rotate_at_(rotate_at) {
    struct stat info {};
    if (file_ && ::fstat(fd_, &info) == 0) size_ = static_cast<std::uint64_t>(info.st_size);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    for (auto& summary : repeats_.ended(msg.time)) {
      const spdlog::details::log_msg line(msg.time, spdlog::source_loc{}, summary.logger, summary.level, summary.text);
      write_line(line);
    }
    if (msg.level <= spdlog::level::debug &&
        !repeats_.admit(std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                        std::string_view(msg.payload.data(), msg.payload.size()), msg.time)) {
      return;
    }
    write_line(msg);
  }

  void flush_() override {}

 private:
  void write_line(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (file_ && size_ > 0 && size_ + line.size() > rotate_at_) rotate();
    if (write_all(fd_, std::string_view(line.data(), line.size()))) {
      size_ += line.size();
      return;
    }
    if (said_failure_) return;
    said_failure_ = true;
    const int error = errno;
    std::fprintf(stderr, "quillmark: cannot write the log to %s: %s; the viewer goes on, and log lines are lost\n",
                 file_ ? file_->c_str() : "standard output", std::strerror(error));
  }

  // The file becomes "<file>.1", replacing the one before, and a new file takes the lines from here.
  void rotate() {
    const std::filesystem::path older = file_->string() + ".1";
    auto fresh = [&]() -> Result<int> {
      if (::rename(file_->c_str(), older.c_str()) != 0) {
        return fail("Cannot rotate the log " + file_->string() + ": " + std::strerror(errno));
      }
      return open_log_file(*file_);
    }();
    size_ = 0;  // on a failure too: the next try is a whole file's size later
    if (!fresh) {
      if (!said_rotation_) std::fprintf(stderr, "quillmark: %s\n", fresh.error().message.c_str());
      said_rotation_ = true;
      return;
    }
    ::close(fd_);
    fd_ = *fresh;
  }

  int fd_;
  std::optional<std::filesystem::path> file_;
  std::uint64_t rotate_at_;
  std::uint64_t size_ = 0;
  bool said_failure_ = false;
  bool said_rotation_ = false;
  RepeatSummary repeats_;
};

}  // namespace

std::string with_thousands(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (auto at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

bool RepeatSummary::admit(std::string_view logger, spdlog::level::level_enum level, std::string_view text,
                          std::chrono::system_clock::time_point now) {
  auto key = std::make_pair(std::string(logger), std::string(kind_head(text)));
  auto found = kinds_.find(key);
  if (found == kinds_.end()) {
    if (kinds_.size() >= kinds_followed) return true;
    found = kinds_.emplace(std::move(key), Kind{now, level}).first;
  }
  Kind& kind = found->second;
  if (kind.written < kept_per_window) {
    ++kind.written;
    return true;
  }
  ++kind.skipped;
  return false;
}

std::vector<RepeatSummary::Summary> RepeatSummary::ended(std::chrono::system_clock::time_point now) {
  std::vector<Summary> due;
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    if (now - it->second.started < window) {
      ++it;
      continue;
    }
    if (it->second.skipped > 0) {
      due.push_back({it->first.first, it->second.level,
                     fmt::format("{}: {} more in the last {} s", cut_text(it->first.second, limits_head_chars),
                                 with_thousands(it->second.skipped), window.count())});
    }
    it = kinds_.erase(it);
  }
  return due;
}

Result<int> open_log_file(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link planted where the log goes cannot redirect it into another file. O_NONBLOCK: a FIFO with
  // no reader would hold the open for ever; it is refused below like every file that is not a regular one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    const int error = errno;
    std::string reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
    // A FIFO nobody reads refuses a writer that will not wait.
    struct stat info {};
    if (error == ENXIO && ::stat(path.c_str(), &info) == 0) {
      reason = "it is " + std::string(file_kind(info.st_mode)) + ", not a regular file";
    }
    return fail("Cannot write the log to " + path.string() + ": " + reason);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const std::string kind(file_kind(info.st_mode));
    ::close(fd);
    return fail("Cannot write the log to " + path.string() + ": it is " + kind + ", not a regular file");
  }
  // Private whatever mode an existing file had; the rotated one keeps it.
  (void)::fchmod(fd, 0600);
  return fd;
}

Result<std::shared_ptr<spdlog::sinks::sink>> make_log_sink(const LogOptions& options) {
  // Colour escapes belong on a terminal's standard output, never in a file.
  bool colour = false;
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (options.file) {
    auto fd = open_log_file(*options.file);
    if (!fd) return fd.error();
    // Owned by the sink for the rest of the process: the log is written until the very end.
    sink = std::make_shared<LineSink>(*fd, options.file, options.rotate_at);
  } else {
    colour = colour_wanted(std::getenv("NO_COLOR"));
    sink = std::make_shared<LineSink>(STDOUT_FILENO, std::nullopt, options.rotate_at);
  }
  sink->set_formatter(make_line_formatter(colour));
  // The sink enforces the threshold too, so a logger that lowers its own level still writes nothing below it.
  sink->set_level(options.level);
  return sink;
}

Result<> install_logging(const LogOptions& options) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return fail("logging is installed already");
  auto made = make_log_sink(options);
  if (!made) {
    installed = false;
    return made.error();
  }
  auto sink = *std::move(made);
  const bool colour = !options.file && colour_wanted(std::getenv("NO_COLOR"));

  auto logger = std::make_shared<spdlog::logger>(std::string(app_module), std::move(sink));
  logger->set_level(options.level);
  logger->flush_on(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  spdlog::set_level(options.level);
  // Loggers that spdlog initialises itself get the same layout.
  spdlog::set_formatter(make_line_formatter(colour));
  return {};
}

}  // namespace quillmark::app
