/*
 * Turns the settings file into a typed record and back, and combines that record with the command
 * line. Reading goes from the path through the raw bytes and a strict JSON parse to checks on each
 * key; the first broken rule rejects the whole text, and its reason travels up as the error.
 * Loading turns that error into a problem to show beside default settings. Saving judges the file
 * by the same reading path, so a file that loading rejects is moved aside before the new text
 * replaces it.
 */
#include "app/settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/detail/json_integer.hpp"
#include "app/detail/json_lookup.hpp"
#include "app/settings/settings_file.hpp"
#include "src/log.hpp"
#include "src/price_grouping.hpp"
#include "src/utf8.hpp"

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;

/// What is at the settings file's path: nothing, the record it holds, or why it cannot be used.
std::optional<Result<SavedSettings>> inspect(const fs::path& path) {
  // Two layers come back: an error when the bytes could not be read, and an empty inner value when
  // there is no file. They map to an error result and to nullopt, so callers can tell "no file"
  // from "unusable file".
  auto bytes = read_settings_bytes(path);
  if (!bytes) return Result<SavedSettings>(boost::system::in_place_error, bytes.error());
  if (!*bytes) return std::nullopt;
  return SavedSettings::parse_checked(**bytes);
}

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::settings"); }

/// The display keys of a parsed file; a missing or null key gives the default. An error when a present value
/// has the wrong type or lies outside its range.
Result<DisplaySettings> read_display(const nlohmann::json& value) {
  // Starts from the member defaults, so a key that is absent or null needs no branch of its own.
  DisplaySettings display;
  const auto present = [&](const char* key) { return detail::present_member(value, key); };
  if (const auto* size = present("large_print_size")) {
    const auto number = integer_in(*size, 1, std::numeric_limits<std::int64_t>::max());
    if (!number) return fail("large_print_size is not a whole number from 1 up");
    display.large_print_size = *number;
  }
  if (const auto* zoom = present("zoom_percent")) {
    const auto number = integer_in(*zoom, min_zoom_percent, max_zoom_percent);
    if (!number)
      return fail("zoom_percent is not a whole number from " + std::to_string(min_zoom_percent) + " to " +
                  std::to_string(max_zoom_percent));
    // The range just checked ends at 200, so the narrowing from 64 bits to int loses nothing.
    display.zoom_percent = static_cast<int>(*number);
  }
  if (const auto* safe = present("colour_blind_safe")) {
    if (!safe->is_boolean()) return fail("colour_blind_safe is not true or false");
    display.colour_blind_safe = safe->get<bool>();
  }
  if (const auto* grouping = present("grouping")) {
    // The last multiplier serves as the upper bound, so the table must keep its largest value
    // last; a larger one placed earlier would be refused here. The second test then rejects
    // numbers that lie between the offered ones.
    const auto number = integer_in(*grouping, 1, grouping_multipliers.back());
    if (!number || !is_grouping_multiplier(*number))
      return fail("grouping is not one of " + grouping_multipliers_text(", "));
    display.grouping = *number;
  }
  if (const auto* width = present("book_width")) {
    const auto number = integer_in(*width, min_book_width, max_book_width);
    if (!number)
      return fail("book_width is not a whole number from " + std::to_string(min_book_width) + " to " +
                  std::to_string(max_book_width));
    display.book_width = static_cast<int>(*number);
  }
  if (const auto* chart = present("chart_visible")) {
    if (!chart->is_boolean()) return fail("chart_visible is not true or false");
    display.chart_visible = chart->get<bool>();
  }
  return display;
}

}  // namespace

Result<fs::path> SavedSettings::config_path() {
  // The pointer leads into the process environment, so no other thread may change the environment
  // while it is in use. The returned path holds its own copy of the text.
  const char* home = std::getenv("HOME");
  if (home == nullptr) {
    return fail("HOME is not set");
  }
  if (!is_valid_utf8(home)) {
    return fail("HOME is not valid UTF-8");
  }
  return fs::path(home) / ".config" / "corvane" / "quillmark-gui.json";
}

std::string SettingsFileProblem::message() const {
  // load_settings_file leaves moved_to empty and so gets the second text; write_settings_file sets
  // it once the move has succeeded.
  if (moved_to) {
    return "The settings file " + path.string() + " could not be used (" + reason + "). It was moved, whole, to " +
           moved_to->string() + ", and the settings are now saved in a new file.";
  }
  return "The settings file " + path.string() + " cannot be used: " + reason +
         ". The viewer started with the command-line options and defaults instead. The file was left as it is; "
         "saving settings will first move it aside to " +
         path.filename().string() + ".unreadable-<time> in the same folder, or refuse to save if it cannot be moved.";
}

SavedSettings SavedSettings::load() { return load_settings_file().settings; }

LoadedSettings load_settings_file() {
  // Declared outside the try block so that the handler can tell whether the path was already known
  // when memory ran out.
  std::optional<fs::path> path;
  try {
    auto located = SavedSettings::config_path();
    if (!located) return {};
    path = *std::move(located);
    auto found = inspect(*path);
    // An empty outer value means there is no file, which is a normal first start: defaults and no
    // problem to report.
    if (!found) return {};
    if (!*found) return {{}, SettingsFileProblem{*path, found->error().message}};
    return {**found, std::nullopt};
  } catch (...) {  // out of memory: the file is unusable, not fatal
    // Without a path there is no file to name, so the result is plain defaults with no problem.
    if (!path) return {};
    return {{}, SettingsFileProblem{*path, "there was not enough memory to read it"}};
  }
}

// One bad key costs the whole record: {"remote":"x","zoom_percent":10} gives an absent remote too,
// because 10 is below 70 and parse_checked then returns only an error.
SavedSettings SavedSettings::parse(std::string_view text) noexcept {
  auto parsed = parse_checked(text);
  return parsed ? *std::move(parsed) : SavedSettings{};
}

namespace {

/// `text` parsed as JSON, stricter than the parser alone: valid UTF-8, no byte-order mark, not empty, and no key
/// twice in one object. The error says why in the words the settings notice shows.
Result<nlohmann::json> parse_strict_json(std::string_view text) {
  using json = nlohmann::json;
  // Checked before parsing so that bad bytes get this reason instead of a syntax error at some
  // position. It also means that a key quoted in a later reason is valid UTF-8.
  if (!is_valid_utf8(text)) return fail("not valid UTF-8");
  // A byte-order mark is not JSON white space, though the JSON parser would skip it.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("not valid JSON (it starts with a byte-order mark)");
  // Text of white space alone counts as empty too; the parser would report it as ending too soon.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("empty");

  // The parser keeps the last of two equal keys; a callback sees every key so a repeat can fail the text.
  std::optional<std::string> duplicate_key;
  // A stack with one key set for each object still open, the innermost last. In {"a":{"a":1}} the
  // two keys land in different sets and pass; in {"a":1,"a":2} the second insert into the same set
  // fails and marks the repeat.
  std::vector<std::set<std::string>> open_objects;
  const json::parser_callback_t watch_keys = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::key:
        // Only the first repeated key is kept for the reason. Parsing carries on after it, so a
        // syntax error further on is reported in its place.
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate_key) {
          duplicate_key = parsed.get<std::string>();
        }
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) {
          open_objects.pop_back();
        }
        break;
      default: break;
    }
    // Returning false would make the parser drop the value, so the callback keeps everything and
    // only watches.
    return true;
  };
  json value;
  // The handlers run from the specific types to json::exception, their common base, which has to
  // come last. std::bad_alloc is not one of them and passes on to the catch-all in parse_checked.
  try {
    value = json::parse(text.begin(), text.end(), watch_keys);
  } catch (const json::parse_error& error) {
    // The parser counts bytes from 1 and reports the end of a cut-off text one past its last byte.
    if (error.byte > text.size()) return fail("not valid JSON (it ends too soon)");
    return fail("not valid JSON (at byte " + std::to_string(error.byte) + ")");
  } catch (const json::out_of_range&) {  // 1e400
    return fail("not valid JSON (a number is out of range)");
  } catch (const json::exception&) {
    return fail("not valid JSON");
  }
  if (duplicate_key) {
    // A long key is not repeated in the reason.
    return fail(duplicate_key->size() <= 64 ? "the key \"" + *duplicate_key + "\" appears twice"
                                            : std::string("a key appears twice"));
  }
  return value;
}

/// The record a parsed settings file holds; a missing or null key gives the default.
Result<SavedSettings> read_record(const nlohmann::json& value) {
  if (!value.is_object()) return fail("not a JSON object");

  SavedSettings saved;
  // The three connection values share one rule, so the loop pairs each key with a pointer to the
  // field it fills. A string of any length, even none, makes the field present; null leaves it
  // absent.
  for (auto [key, field] : {std::pair{"remote", &saved.remote}, std::pair{"api_key", &saved.api_key},
                            std::pair{"luld_ws_url", &saved.luld_ws_url}}) {
    const auto* member = detail::present_member(value, key);
    if (member == nullptr) continue;
    if (!member->is_string()) return fail(std::string(key) + " is not a string or null");
    *field = member->get<std::string>();
  }
  // The display keys sit at the top level beside the others, so the whole object is passed on.
  auto display = read_display(value);
  if (!display) return display.error();
  saved.display = *display;
  if (const auto* alerts = detail::present_member(value, "alerts")) {
    // The alert rules live in parse_alert_lists; its error is returned unchanged and rejects the
    // whole record like any other bad key.
    auto lists = parse_alert_lists(*alerts);
    if (!lists) return lists.error();
    saved.alerts.by_symbol = *std::move(lists);
  }
  if (const auto* muted = detail::present_member(value, "alerts_muted")) {
    if (!muted->is_boolean()) return fail("alerts_muted is not true or false");
    saved.alerts.muted = muted->get<bool>();
  }
  if (const auto* journal = detail::present_member(value, "journal_enabled")) {
    if (!journal->is_boolean()) return fail("journal_enabled is not true or false");
    saved.journal.enabled = journal->get<bool>();
  }
  if (const auto* cap = detail::present_member(value, "journal_cap_mib")) {
    const auto number = integer_in(*cap, min_journal_cap_mib, max_journal_cap_mib);
    if (!number) {
      return fail("journal_cap_mib is not a whole number from " + std::to_string(min_journal_cap_mib) + " to " +
                  std::to_string(max_journal_cap_mib));
    }
    saved.journal.cap_mib = *number;
  }
  auto order_flow = read_order_flow_settings(value);
  if (!order_flow) return order_flow.error();
  saved.order_flow = *order_flow;
  return saved;
}

}  // namespace

Result<SavedSettings> SavedSettings::parse_checked(std::string_view text) noexcept {
  // The function is noexcept, so an exception that escaped would end the program; a failed
  // allocation becomes an ordinary error instead.
  try {
    auto value = parse_strict_json(text);
    if (!value) return value.error();
    return read_record(*value);
  } catch (...) {  // out of memory
    return fail("there was not enough memory to read it");
  }
}

// The choice is made for each connection value separately, so a file that holds only "remote"
// still leaves the other two to the command line. The key stays optional because neither source
// has to supply one.
AppSettings merge_settings(const SavedSettings& saved, const Args& args) {
  AppSettings merged{
      .remote = saved.remote.value_or(args.remote),
      .api_key = saved.api_key ? saved.api_key : args.api_key,
      .luld_ws_url = saved.luld_ws_url.value_or(args.luld_ws_url),
      .display = saved.display,
      .alerts = saved.alerts,
      .journal = saved.journal,
      .order_flow = saved.order_flow,
  };
  // `--chart` shows the chart for this run whatever the file says; the file changes only when the switch does.
  if (args.chart) merged.display.chart_visible = true;
  return merged;
}

std::vector<std::string> overridden_options(const SavedSettings& saved, const Args& args,
                                            const std::filesystem::path& file) {
  std::vector<std::string> lines;
  // Looks at whether the option was typed, not at its value, so an option left at its default
  // brings no line.
  const auto given = [&](std::string_view option) {
    return std::find(args.connection_options_given.begin(), args.connection_options_given.end(), option) !=
           args.connection_options_given.end();
  };
  const auto say = [&](std::string_view option, std::string_view key) {
    lines.push_back(fmt::format(
        "{} is not used: the settings file {} holds \"{}\", saved from the Connection Settings dialog, which takes "
        "precedence. Change it in the dialog, or remove \"{}\" from the file to use the option.",
        option, file.string(), key, key));
  };
  // All three conditions are needed: the option was typed, the file holds a value, and the two
  // differ. Typing the same URL that is saved gives no line, since nothing is lost.
  if (given("--remote") && saved.remote && *saved.remote != args.remote) say("--remote", "remote");
  if (given("--luld-ws-url") && saved.luld_ws_url && *saved.luld_ws_url != args.luld_ws_url) {
    say("--luld-ws-url", "luld_ws_url");
  }
  if (given("--api-key") && saved.api_key && saved.api_key != args.api_key) say("--api-key", "api_key");
  return lines;
}

std::string render_settings(const SavedSettings& saved) {
  using json = nlohmann::ordered_json;
  const auto text_or_null = [](const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); };
  // An ordered_json keeps keys in the order they are inserted, so the order of these assignments
  // is the order in the file; the plain json type would sort them by name.
  json record;
  record["remote"] = text_or_null(saved.remote);
  record["api_key"] = text_or_null(saved.api_key);
  record["luld_ws_url"] = text_or_null(saved.luld_ws_url);
  const DisplaySettings& display = saved.display;
  record["large_print_size"] = display.large_print_size ? json(*display.large_print_size) : json(nullptr);
  record["zoom_percent"] = display.zoom_percent;
  record["colour_blind_safe"] = display.colour_blind_safe;
  record["chart_visible"] = display.chart_visible;
  record["grouping"] = display.grouping;
  record["alerts"] = alert_lists_json(saved.alerts);
  record["alerts_muted"] = saved.alerts.muted;
  record["journal_enabled"] = saved.journal.enabled;
  record["journal_cap_mib"] = saved.journal.cap_mib;
  // Adds its keys at this point of the record, which places them between the journal keys and
  // "book_width".
  write_order_flow_settings(record, saved.order_flow);
  record["book_width"] = display.book_width;
  return record.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Result<std::optional<SettingsFileProblem>> write_settings_file(const SavedSettings& saved) {
  try {
    const auto located = SavedSettings::config_path();
    if (!located) {
      return fail("Settings cannot be saved: " + located.error().message);
    }
    // Runs before any directory is created or file moved, so a refused value leaves the disk
    // untouched.
    for (const auto* text : {&saved.remote, &saved.api_key, &saved.luld_ws_url}) {
      if (*text && !is_valid_utf8(**text)) {
        return fail("Settings cannot be saved: a value is not valid UTF-8");
      }
    }
    const fs::path& file = *located;

    std::error_code error;
    fs::create_directories(file.parent_path(), error);  // 0777, narrowed by the umask
    // An existing directory is not an error, though the call then returns false; hence the error
    // code is tested and not the return value.
    if (error) {
      return fail(error.message());
    }

    // A file in the way that cannot be used may hold what the user typed (a key, URLs): move it aside whole
    // before anything is written, or write nothing.
    std::optional<SettingsFileProblem> moved;
    // Only a file that is there and rejected enters this branch. A missing file or a usable one
    // goes straight on to the replacement.
    if (auto found = inspect(file); found && !*found) {
      SettingsFileProblem problem{file, found->error().message};
      auto target = move_aside(file);
      if (!target) {
        return fail("Settings were not saved: " + file.string() + " cannot be used (" + problem.reason +
                    ") and could not be moved aside (" + target.error().message +
                    "). It was left as it is; repair, move or remove it, then save again.");
      }
      problem.moved_to = *std::move(target);
      // The reason can quote a repeated key from the file, which may contain line breaks, so it is
      // escaped for the log like the paths.
      logger()->warn("Settings file {} could not be used ({}); moved it whole to {} before saving",
                     log::escape(file.string()), log::escape(problem.reason), log::escape(problem.moved_to->string()));
      moved = std::move(problem);
    }
    // The new text takes its place only after any move, because replacing first would destroy the
    // bytes that were to be kept.
    if (auto replaced = replace_file(file, render_settings(saved)); !replaced) {
      if (!moved) return replaced.error();
      // By now the old file has its new name, and the error is all the caller gets, so it has to
      // say where the file went.
      return fail(replaced.error().message + " (the file that could not be used is now " + moved->moved_to->string() +
                  ")");
    }
    // Empty after an ordinary save; otherwise it tells the caller what was moved and where.
    return moved;
  } catch (const std::exception& error) {  // out of memory: report it like any other failed save
    return fail(error.what());
  }
}

Result<> save_settings_file(const SavedSettings& saved) {
  auto written = write_settings_file(saved);
  if (!written) return written.error();
  return {};
}

}  // namespace quillmark::app
