#pragma once
// The bridge between the page's script and the back end: the injected page interface, the command channel
// with replies, and event delivery.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/commands/command_outcome.hpp"

namespace quillmark::app::shell {

/// Carries commands from the page to `on_command` and events from the back end to the page. The page's zoom
/// is the view's own: a `set_zoom` command sets the view's zoom level here before it goes on to `on_command`.
///
/// Events reach the page only once it listens: from the start, from every new page load on and from the end of the
/// page's web process, the bridge holds them until the page's script tells it that its listeners are in place (the
/// injected interface does so right after the page's first round of `listen` calls), then delivers them in order.
/// Nothing the page needs is dropped meanwhile: a held "depth-update", a whole picture of the book, gives way to
/// a newer one, which takes its place at the end; every other event is held.
///
/// While the back end's beats come (`end_beat`), events travel to a listening page once a beat, all that came since
/// the last beat together, so the page draws a beat in one frame whatever arrives between beats. Without beats
/// (no connection), an event goes at once; an event that waits for a beat that does not come goes after
/// `beat_gap`.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  /// Most bytes of events held for a page that is not listening; beyond them the oldest are dropped, with a
  /// warning. Only a page that stays away for long with the tape running comes near it.
  static constexpr std::size_t default_max_held_bytes = std::size_t{64} << 20;

  /// How long after the last beat events still wait for the next one (beats come every 100 ms), and the longest
  /// an event waits when beats stop.
  static constexpr std::chrono::milliseconds beat_gap{150};

  /// Makes a bridge that hands page commands to `on_command` and holds at most `max_held_bytes` of events for a
  /// page that is not listening. Main thread.
  explicit Bridge(CommandHandler on_command, std::size_t max_held_bytes = default_max_held_bytes);

  /// Injects the page interface into `content` and opens the command channel on it. Main thread.
  void install(WebKitUserContentManager* content);

  /// The view that receives events from now on, or nullptr once it is gone; each page load that starts in it, and
  /// each end of its web process, holds events until a page listens again. Main thread.
  void attach(WebKitWebView* view);

  /// Whether the window holds the chart panel now; `set_chart_visible` commands then grow or shrink it. Main thread.
  void set_chart_shown(bool shown) { chart_shown_ = shown; }

  /// Queues event `name` with its JSON payload for every listener of the page; events queued between two turns
  /// of the main loop travel together, in order. Never waits. Any thread.
  void emit(std::string_view name, std::string payload_json);

  /// Ends one beat: the events emitted before it go to the page together. Never waits. Any thread.
  void end_beat();

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  /// Sets the view's zoom level from a `set_zoom` command's arguments ("zoomPercent", 70..200). Main thread.
  void apply_zoom(const nlohmann::json& args);
  /// Widens the window by the chart panel's width when a `set_chart_visible` command shows the chart, and gives
  /// the width back when it hides it, so the ladder and tape keep their sizes. Main thread.
  void apply_chart_visible(const nlohmann::json& args);
  void hold();
  void page_listening();
  void flush();
  /// Has the main thread run `flush`. Any thread.
  void post_flush();
  /// Starts the main thread's wait for a beat that may not come. Main thread.
  void start_beat_wait();
  /// The wait for a beat has ended: flushes when no flush came meanwhile; true to wait once more. Main thread.
  bool beat_wait_over();

  CommandHandler on_command_;
  WebKitWebView* view_ = nullptr;  // main thread only
  gulong load_handler_ = 0;        // main thread only
  gulong ended_handler_ = 0;       // main thread only
  bool chart_shown_ = false;       // main thread only
  const std::size_t max_held_bytes_;

  std::mutex mutex_;
  std::deque<std::string> queue_;       // [name,payload] pairs not yet handed to the page, oldest first
  std::size_t queued_bytes_ = 0;        // their size
  std::optional<std::size_t> book_at_;  // where the newest "depth-update" in the queue is
  bool listening_ = false;              // the page has its listeners in place
  bool flush_scheduled_ = false;
  std::chrono::steady_clock::time_point last_beat_;  // the last `end_beat`
  bool beat_wait_ = false;                           // an event waits for a beat, and a timer for the beat
  std::uint64_t flushes_ = 0;                        // flushes so far
  std::uint64_t flushes_at_wait_ = 0;                // `flushes_` when the wait began
  bool overflow_reported_ = false;  // the one warning about dropped events since the page last listened is out
};

}  // namespace quillmark::app::shell
