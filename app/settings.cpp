#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/utf8.hpp"

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;

/// The settings file's path, or why there is none.
Result<fs::path> locate_settings_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return fail("HOME is not set");
  }
  if (!is_valid_utf8(home)) {
    return fail("HOME is not valid UTF-8");
  }
  return fs::path(home) / ".config" / "corvane" / "quillmark-gui.json";
}

Error system_failure(int error) { return fail(std::system_category().message(error)); }

/// The whole file as bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return std::nullopt;
  }
  return text;
}

/// Replaces `file` with `text` through a 0600 temporary file in the same directory: written in full,
/// flushed to disk, then renamed over the old file, so a failure at any step leaves the old file as it was.
Result<> replace_file(const fs::path& file, std::string_view text) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600 (or narrower, by umask)
  if (fd < 0) {
    return system_failure(errno);
  }
  const auto give_up = [&](int error) {
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temp.c_str());
    return system_failure(error);
  };

  // Exactly 0600, whatever the umask narrowed it to.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    return give_up(errno);
  }
  // Write every byte.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return give_up(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flush to disk before the rename makes the new text visible.
  if (::fsync(fd) != 0) {
    return give_up(errno);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) {
    return give_up(errno);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return give_up(errno);
  }
  // Make the rename itself durable; the new file is already in place, so a failure here is not reported.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

/// A whole JSON integer in [low, high]; floats such as 100.0 or 1e3 are not integers here.
std::optional<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto signed_number = static_cast<std::int64_t>(number);
    return signed_number >= low ? std::optional(signed_number) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number >= low && number <= high ? std::optional(number) : std::nullopt;
  }
  return std::nullopt;
}

/// The display keys of a parsed file; a missing or null key gives the default. An error when a present value
/// has the wrong type or lies outside its range.
Result<DisplaySettings> read_display(const nlohmann::json& value) {
  DisplaySettings display;
  const auto present = [&](const char* key) -> const nlohmann::json* {
    const auto member = value.find(key);
    return member == value.end() || member->is_null() ? nullptr : &*member;
  };
  if (const auto* size = present("large_print_size")) {
    const auto number = integer_in(*size, 1, std::numeric_limits<std::int64_t>::max());
    if (!number) return fail("large_print_size is not a whole number from 1 up");
    display.large_print_size = *number;
  }
  if (const auto* zoom = present("zoom_percent")) {
    const auto number = integer_in(*zoom, min_zoom_percent, max_zoom_percent);
    if (!number) return fail("zoom_percent is not a whole number from " + std::to_string(min_zoom_percent) + " to " +
                               std::to_string(max_zoom_percent));
    display.zoom_percent = static_cast<int>(*number);
  }
  if (const auto* safe = present("colour_blind_safe")) {
    if (!safe->is_boolean()) return fail("colour_blind_safe is not true or false");
    display.colour_blind_safe = safe->get<bool>();
  }
  return display;
}

}  // namespace

std::optional<fs::path> SavedSettings::config_path() {
  auto located = locate_settings_file();
  if (!located) {
    return std::nullopt;
  }
  return *std::move(located);
}

SavedSettings SavedSettings::load() {
  try {
    const std::optional<fs::path> path = config_path();
    if (!path) {
      return {};
    }
    const std::optional<std::string> text = read_file(*path);
    return text ? parse(*text) : SavedSettings{};
  } catch (...) {  // e.g. out of memory on an absurdly large file: the file is unusable, not fatal
    return {};
  }
}

SavedSettings SavedSettings::parse(std::string_view text) noexcept {
  using json = nlohmann::json;
  try {
    // A byte-order mark is not JSON white space, though the JSON parser would skip it.
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) {
      return {};
    }

    // The parser keeps the last of two equal keys; a callback sees every key so a repeat can fail the text.
    bool duplicate_key = false;
    std::vector<std::set<std::string>> open_objects;
    const json::parser_callback_t watch_keys = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
      switch (event) {
        case json::parse_event_t::object_start:
          open_objects.emplace_back();
          break;
        case json::parse_event_t::key:
          if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
            duplicate_key = true;
          }
          break;
        case json::parse_event_t::object_end:
          if (!open_objects.empty()) {
            open_objects.pop_back();
          }
          break;
        default:
          break;
      }
      return true;
    };
    const json value = json::parse(text.begin(), text.end(), watch_keys, /*allow_exceptions=*/false);
    if (duplicate_key || !value.is_object()) {
      return {};
    }

    SavedSettings saved;
    for (auto [key, field] : {std::pair{"remote", &saved.remote}, std::pair{"api_key", &saved.api_key},
                              std::pair{"luld_ws_url", &saved.luld_ws_url}}) {
      const auto member = value.find(key);
      if (member == value.end() || member->is_null()) {
        continue;
      }
      if (!member->is_string()) {
        return {};
      }
      *field = member->get<std::string>();
    }
    const auto display = read_display(value);
    if (!display) {
      return {};
    }
    saved.display = *display;
    return saved;
  } catch (...) {
    return {};
  }
}

AppSettings merge_settings(const SavedSettings& saved, const Args& args) {
  return AppSettings{
      .remote = saved.remote.value_or(args.remote),
      .api_key = saved.api_key ? saved.api_key : args.api_key,
      .luld_ws_url = saved.luld_ws_url.value_or(args.luld_ws_url),
      .display = saved.display,
  };
}

std::string render_settings(const SavedSettings& saved) {
  using json = nlohmann::ordered_json;
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  json record;
  record["remote"] = text_or_null(saved.remote);
  record["api_key"] = text_or_null(saved.api_key);
  record["luld_ws_url"] = text_or_null(saved.luld_ws_url);
  const DisplaySettings& display = saved.display;
  record["large_print_size"] = display.large_print_size ? json(*display.large_print_size) : json(nullptr);
  record["zoom_percent"] = display.zoom_percent;
  record["colour_blind_safe"] = display.colour_blind_safe;
  return record.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::string render_settings(const std::string& remote, const std::optional<std::string>& api_key,
                            const std::string& luld_ws_url, const DisplaySettings& display) {
  return render_settings(SavedSettings{remote, api_key, luld_ws_url, display});
}

Result<> save_settings_file(const SavedSettings& saved) {
  try {
    const auto located = locate_settings_file();
    if (!located) {
      return fail("Settings cannot be saved: " + located.error().message);
    }
    for (const auto* text : {&saved.remote, &saved.api_key, &saved.luld_ws_url}) {
      if (*text && !is_valid_utf8(**text)) {
        return fail("Settings cannot be saved: a value is not valid UTF-8");
      }
    }
    const fs::path& file = *located;

    std::error_code error;
    fs::create_directories(file.parent_path(), error);  // 0777, narrowed by the umask
    if (error) {
      return fail(error.message());
    }
    return replace_file(file, render_settings(saved));
  } catch (const std::exception& error) {  // out of memory: report it like any other failed save
    return fail(error.what());
  }
}

Result<> save_settings_file(const std::string& remote, const std::optional<std::string>& api_key,
                            const std::string& luld_ws_url, const DisplaySettings& display) {
  return save_settings_file(SavedSettings{remote, api_key, luld_ws_url, display});
}

}  // namespace quillmark::app
