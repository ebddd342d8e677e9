#include "app/logging.hpp"

#include <fcntl.h>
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
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace quillmark::app {
namespace {

constexpr std::string_view dim = "\x1b[2m";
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
    const auto micros = duration_cast<microseconds>(since_epoch - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);

    auto out = std::back_inserter(dest);
    if (colour_) append(dest, dim);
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

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  static void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
  }

  bool colour_;
};

}  // namespace

bool colour_wanted(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

std::unique_ptr<spdlog::formatter> make_line_formatter(bool colour) { return std::make_unique<LineFormatter>(colour); }

std::optional<spdlog::level::level_enum> log_level_named(std::string_view name) {
  if (name == "trace") return spdlog::level::trace;
  if (name == "debug") return spdlog::level::debug;
  if (name == "info") return spdlog::level::info;
  if (name == "warn") return spdlog::level::warn;
  if (name == "error") return spdlog::level::err;
  return std::nullopt;
}

Result<std::FILE*> open_log_file(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link planted where the log goes cannot redirect it into another file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    const std::string reason = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
    return fail("Cannot write the log to " + path.string() + ": " + reason);
  }
  std::FILE* file = ::fdopen(fd, "a");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail("Cannot write the log to " + path.string() + ": " + std::strerror(error));
  }
  return file;
}

Result<> install_logging(const LogOptions& options) {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return fail("logging is installed already");

  // Colour escapes belong on a terminal's standard output, never in a file.
  bool colour = false;
  std::shared_ptr<spdlog::sinks::sink> sink;
  if (options.file) {
    auto file = open_log_file(*options.file);
    if (!file) {
      installed = false;
      return file.error();
    }
    // Owned by the sink for the rest of the process: the log is written until the very end.
    sink = std::make_shared<spdlog::sinks::stdout_sink_base<spdlog::details::console_mutex>>(*file);
  } else {
    colour = colour_wanted(std::getenv("NO_COLOR"));
    sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  }
  sink->set_formatter(make_line_formatter(colour));
  // The sink enforces the threshold too, so a logger that lowers its own level still writes nothing below it.
  sink->set_level(options.level);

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
