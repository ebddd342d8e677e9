#pragma once
// The saved settings: $HOME/.config/corvane/quillmark-gui.json, read once at start-up, merged over the
// command-line options, and rewritten when the page saves its settings dialog, changes its zoom or its alerts. It
// holds the connection settings, after them the display settings, then the alerts. A file that is there but cannot
// be used is never written over: the write first moves it aside whole, or refuses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/alerts/alert.hpp"
#include "app/orderflow/orderflow_settings.hpp"
#include "src/config.hpp"
#include "src/result.hpp"

namespace quillmark::app {

/// The page's zoom (WebKit's zoom level) in percent: its range and its default.
inline constexpr int min_zoom_percent = 70;
inline constexpr int max_zoom_percent = 200;
inline constexpr int default_zoom_percent = 100;

/// The book side's width in page pixels while the chart is shown (the splitter between them): its range and its
/// default, the width the book side has in the window's first size.
inline constexpr int min_book_width = 260;
inline constexpr int max_book_width = 4000;
inline constexpr int default_book_width = 520;

/// How the page shows the market: kept in the settings file after the connection settings; no option sets them.
/// A missing or null key in the file gives the default.
struct DisplaySettings {
  /// Prints of at least this many shares are large; none: the adaptive size (95th percentile of recent prints).
  std::optional<std::int64_t> large_print_size{};
  int zoom_percent = default_zoom_percent;  ///< min_zoom_percent..max_zoom_percent
  bool colour_blind_safe = false;           ///< blue/orange instead of green/red, high-contrast ladder text
  bool chart_visible = false;               ///< the chart panel is shown (`--chart` shows it for one run)
  std::int64_t grouping = 1;                ///< ladder and chart price groups, in ticks: one of `grouping_multipliers`
  int book_width = default_book_width;      ///< min_book_width..max_book_width; the chart takes the rest

  bool operator==(const DisplaySettings&) const = default;
};

/// The journal's cap: its range in MiB and its default (2 GiB).
inline constexpr std::int64_t min_journal_cap_mib = 64;
inline constexpr std::int64_t max_journal_cap_mib = 1024 * 1024;
inline constexpr std::int64_t default_journal_cap_mib = 2048;

/// Whether connections are journaled to disk, and how much the journal folder may hold: kept in the settings file
/// after the alerts. A missing or null key gives the default.
struct JournalSettings {
  bool enabled = true;                             ///< the settings dialog's switch
  std::int64_t cap_mib = default_journal_cap_mib;  ///< oldest days go beyond it

  bool operator==(const JournalSettings&) const = default;
};

/// The live settings kept in the application state.
struct AppSettings {
  std::string remote;                  ///< relay WebSocket URL
  std::optional<std::string> api_key;  ///< API key for both WebSocket endpoints; may be present and empty
  std::string luld_ws_url;             ///< LULD WebSocket URL
  DisplaySettings display{};
  AlertSettings alerts{};          ///< every symbol's alerts and the mute switch
  JournalSettings journal{};       ///< whether connections are journaled, and the journal folder's cap
  OrderFlowSettings order_flow{};  ///< the ladder's order-flow columns and the volume delta's filter

  bool operator==(const AppSettings&) const = default;
};

/// The largest settings file that is read; a larger one is not a settings file.
inline constexpr std::uint64_t max_settings_file_bytes = 1024 * 1024;

/// A settings file that is there but cannot be used, and what became of it.
struct SettingsFileProblem {
  std::filesystem::path path;  ///< the settings file
  /// Why it cannot be used: a system error's text ("Permission denied") or a rule it breaks ("larger than 1 MiB",
  /// "not valid JSON (at byte 12)", "zoom_percent is not a whole number from 70 to 200").
  std::string reason;
  /// Where a save moved its bytes, whole, before writing a new file; none while it is still in place.
  std::optional<std::filesystem::path> moved_to{};

  bool operator==(const SettingsFileProblem&) const = default;

  /// One or two sentences for the window: which file, why, and what happens to changes.
  [[nodiscard]] std::string message() const;
};

/// The persisted record: each connection field absent unless the file holds a string for it; display settings
/// at their defaults unless the file holds a value for them; no alerts, not muted, unless the file holds them.
struct SavedSettings {
  std::optional<std::string> remote;
  std::optional<std::string> api_key;
  std::optional<std::string> luld_ws_url;
  DisplaySettings display{};
  AlertSettings alerts{};
  JournalSettings journal{};
  OrderFlowSettings order_flow{};

  bool operator==(const SavedSettings&) const = default;

  /// `$HOME/.config/corvane/quillmark-gui.json`, or why there is none ("HOME is not set", "HOME is not valid
  /// UTF-8"). An empty HOME gives the relative path `.config/corvane/quillmark-gui.json`. Any thread (reads the
  /// environment).
  [[nodiscard]] static Result<std::filesystem::path> config_path();

  /// Reads and parses the file at `config_path()`. Never fails and never logs: a missing path, an unreadable
  /// or invalid file all give the record with every field absent. `load_settings_file` also says why.
  [[nodiscard]] static SavedSettings load();

  /// Parses the text of a settings file strictly: the top level must be one object; missing keys and nulls
  /// are absent (display settings: their defaults); unknown keys are ignored. These make the whole text invalid
  /// (every field absent, every display setting at its default): a duplicated key; a connection value that is
  /// neither a string nor null; a `large_print_size` that is not an integer from 1 up; a `zoom_percent` that
  /// is not an integer from 70 to 200; a `colour_blind_safe` or `chart_visible` that is not a boolean; a
  /// `grouping` that is not one of the offered multipliers; a `book_width` that is not an integer from 260 to 4000;
  /// `alerts` that break the rules of `parse_alert_lists`; an `alerts_muted` or `journal_enabled` that is not a
  /// boolean; a `journal_cap_mib` that is not an integer from 64 to 1048576; an order-flow key that breaks the
  /// rules of `read_order_flow_settings`; trailing text; invalid UTF-8.
  /// Never throws.
  [[nodiscard]] static SavedSettings parse(std::string_view text) noexcept;

  /// The same rules as `parse`, with the rule an invalid text breaks as the error ("not valid UTF-8",
  /// "remote is not a string or null", …). Never throws.
  [[nodiscard]] static Result<SavedSettings> parse_checked(std::string_view text) noexcept;
};

/// What start-up reads: the settings the file gives, and why it gives none when it is there but cannot be used.
struct LoadedSettings {
  SavedSettings settings;  ///< every field absent unless the file could be used
  /// None when the file could be used or is not there (no path, no file, a missing folder).
  std::optional<SettingsFileProblem> problem;
};

/// Reads the file at `config_path()`: looks at it first (a directory, a device or a file over
/// `max_settings_file_bytes` is not read) and never reads more than that size and one byte. Never throws, never
/// logs. Any thread.
[[nodiscard]] LoadedSettings load_settings_file();

/// The live settings at start-up: each saved connection value that is present wins over its command-line
/// option; the display settings are the saved ones, but `--chart` shows the chart; the alerts are the saved ones.
[[nodiscard]] AppSettings merge_settings(const SavedSettings& saved, const Args& args);

/// One line for each connection option the command line gave that the saved file at `file` overrides with
/// another value: it names the option, the file and how to change it (never the key itself).
[[nodiscard]] std::vector<std::string> overridden_options(const SavedSettings& saved, const Args& args,
                                                          const std::filesystem::path& file);

/// The file's text: "remote", "api_key", "luld_ws_url", then "large_print_size", "zoom_percent",
/// "colour_blind_safe", "chart_visible", "grouping", then "alerts" ({"ABAT": [alert, …], …}) and "alerts_muted",
/// then "journal_enabled" and "journal_cap_mib", then the order-flow keys (`write_order_flow_settings`), then
/// "book_width";
/// two-space indent, an absent value as null, no final newline. Expects valid UTF-8.
[[nodiscard]] std::string render_settings(const SavedSettings& saved);

/// Writes the settings file so that a reader sees the old file or the new one, never a part: the text goes to
/// a new 0600 file in the same directory, is flushed to disk and renamed over the old file. Missing directories
/// are created (0777 before umask). A file in the way that cannot be used (as `load_settings_file` judges it) is
/// first renamed whole to `<name>.unreadable-<UTC time>` beside it, never over another file, and one WARN line
/// says where; the result is then that file's problem with `moved_to` set. When it cannot be moved nothing is
/// written and the error names the file, the reason and what to do. Other failures give the system's text (the
/// old file is left as it was), or an explanation when HOME is unset. Any thread; callers serialise saves.
[[nodiscard]] Result<std::optional<SettingsFileProblem>> write_settings_file(const SavedSettings& saved);

/// `write_settings_file` for callers that need not know whether a file was moved aside.
[[nodiscard]] Result<> save_settings_file(const SavedSettings& saved);

}  // namespace quillmark::app
