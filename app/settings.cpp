#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;

bool is_valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

/// The settings file's path, or why there is none.
std::variant<fs::path, std::string> locate_settings_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return std::string("HOME is not set");
  }
  if (!is_valid_utf8(home)) {
    return std::string("HOME is not valid UTF-8");
  }
  return fs::path(home) / ".config" / "corvane" / "quillmark-gui.json";
}

std::string system_error_text(int error) { return std::system_category().message(error); }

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
std::optional<std::string> replace_file(const fs::path& file, std::string_view text) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600 (or narrower, by umask)
  if (fd < 0) {
    return system_error_text(errno);
  }
  const auto fail = [&](int error) {
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(temp.c_str());
    return system_error_text(error);
  };

  // Exactly 0600, whatever the umask narrowed it to.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    return fail(errno);
  }
  // Write every byte.
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return fail(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flush to disk before the rename makes the new text visible.
  if (::fsync(fd) != 0) {
    return fail(errno);
  }
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) {
    return fail(errno);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    return fail(errno);
  }
  // Make the rename itself durable; the new file is already in place, so a failure here is not reported.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> SavedSettings::config_path() {
  auto located = locate_settings_file();
  if (auto* path = std::get_if<fs::path>(&located)) {
    return std::move(*path);
  }
  return std::nullopt;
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
  };
}

std::string render_settings(const std::string& remote, const std::optional<std::string>& api_key,
                            const std::string& luld_ws_url) {
  nlohmann::ordered_json record;
  record["remote"] = remote;
  record["api_key"] = api_key ? nlohmann::ordered_json(*api_key) : nlohmann::ordered_json(nullptr);
  record["luld_ws_url"] = luld_ws_url;
  return record.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> save_settings_file(const std::string& remote, const std::optional<std::string>& api_key,
                                              const std::string& luld_ws_url) {
  try {
    auto located = locate_settings_file();
    if (const auto* reason = std::get_if<std::string>(&located)) {
      return "Settings cannot be saved: " + *reason;
    }
    if (!is_valid_utf8(remote) || !is_valid_utf8(luld_ws_url) || (api_key && !is_valid_utf8(*api_key))) {
      return std::string("Settings cannot be saved: a value is not valid UTF-8");
    }
    const fs::path& file = std::get<fs::path>(located);

    std::error_code error;
    fs::create_directories(file.parent_path(), error);  // 0777, narrowed by the umask
    if (error) {
      return error.message();
    }
    return replace_file(file, render_settings(remote, api_key, luld_ws_url));
  } catch (const std::exception& error) {  // out of memory: report it like any other failed save
    return std::string(error.what());
  }
}

}  // namespace quillmark::app
