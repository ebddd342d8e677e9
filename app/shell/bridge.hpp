#pragma once
// The bridge between the page's script and the back end: the injected page interface, the command channel
// with replies, and event delivery.

#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace quillmark::app::shell {

/// Carries commands from the page to `on_command` and events from the back end to the page.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  /// Makes a bridge that hands page commands to `on_command`. Main thread.
  explicit Bridge(CommandHandler on_command);

  /// Injects the page interface into `content` and opens the command channel on it. Main thread.
  void install(WebKitUserContentManager* content);

  /// The view that receives events from now on, or nullptr once it is gone. Main thread.
  void attach(WebKitWebView* view);

  /// Queues event `name` with its JSON payload for every listener of the page; events queued between two turns
  /// of the main loop travel together, in order. Never waits. Any thread.
  void emit(std::string_view name, std::string payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager* content, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void flush();

  CommandHandler on_command_;
  WebKitWebView* view_ = nullptr;  // main thread only

  std::mutex mutex_;
  std::string pending_;  // comma-separated [name,payload] pairs waiting for the main loop
  bool flush_scheduled_ = false;
};

}  // namespace quillmark::app::shell
