#pragma once
// The bridge between the page's script and the back end: the injected page interface, the command channel
// with replies, and event delivery.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace quillmark::app::shell {

/// Carries commands from the page to `on_command` and events from the back end to the page. The page's zoom
/// is the view's own: a `set_zoom` command sets the view's zoom level here before it goes on to `on_command`.
///
/// Events reach the page only once it listens: from the start and from every new page load on, the bridge holds
/// them until the page's script tells it that its listeners are in place (the injected interface does so right
/// after the page's first round of `listen` calls), then delivers them in order.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  /// Most events held for a page that is not listening yet; beyond it the oldest are dropped.
  static constexpr std::size_t max_held_events = 10'000;

  /// Makes a bridge that hands page commands to `on_command`. Main thread.
  explicit Bridge(CommandHandler on_command);

  /// Injects the page interface into `content` and opens the command channel on it. Main thread.
  void install(WebKitUserContentManager* content);

  /// The view that receives events from now on, or nullptr once it is gone; each page load that starts in it
  /// holds events until its page listens. Main thread.
  void attach(WebKitWebView* view);

  /// Queues event `name` with its JSON payload for every listener of the page; events queued between two turns
  /// of the main loop travel together, in order. Never waits. Any thread.
  void emit(std::string_view name, std::string payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  /// Sets the view's zoom level from a `set_zoom` command's arguments ("zoomPercent", 70..200). Main thread.
  void apply_zoom(const nlohmann::json& args);
  void hold();
  void page_listening();
  void flush();

  CommandHandler on_command_;
  WebKitWebView* view_ = nullptr;  // main thread only
  gulong load_handler_ = 0;        // main thread only

  std::mutex mutex_;
  std::deque<std::string> queue_;  // [name,payload] pairs not yet handed to the page, oldest first
  bool listening_ = false;         // the page has its listeners in place
  bool flush_scheduled_ = false;
  bool overflow_reported_ = false;  // the one warning about dropped events since the page last listened is out
};

}  // namespace quillmark::app::shell
