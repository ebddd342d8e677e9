#include "app/shell/bridge.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "app/settings/settings.hpp"
#include "app/shell/shell.hpp"
#include "src/log.hpp"
#include "app/shell/gobject_ptr.hpp"
#include "app/shell/main_thread.hpp"

namespace quillmark::app::shell {
namespace {

constexpr const char* channel_name = "quillmark";
constexpr const char* bridge_script = "/com/corvane/quillmark/shell/bridge.js";

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::shell"); }

// A page's call waiting for its answer. The reply object belongs to the main thread: it is answered and
// released there, even when the last owner lets go on a runtime thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context) : reply_(ref(reply)), context_(ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!reply_) return;
    // The references travel to the main thread as plain pointers (the work must be copyable) and are
    // adopted again there, where they are released.
    run_on_main([reply = reply_.release(), context = context_.release()] {
      ScriptMessageReplyPtr{reply}.reset();
      GObjectPtr<JSCContext>{context}.reset();
    });
  }

  /// Settles the page's promise with `text`, the outcome as JSON. Main thread, once.
  void answer(const std::string& text) {
    {
      const GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
      webkit_script_message_reply_return_value(reply_.get(), value.get());
    }
    reply_.reset();
    context_.reset();
  }

 private:
  ScriptMessageReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
};

// The page interface script, from the embedded resources.
std::string embedded_script() {
  const BytesPtr source(g_resources_lookup_data(bridge_script, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!source) throw std::runtime_error("the page interface script is not embedded");
  return {static_cast<const char*>(g_bytes_get_data(source.get(), nullptr)), g_bytes_get_size(source.get())};
}

// The outcome as the page interface reads it: {"ok":true,"value":...} or {"ok":false,"error":"..."}. A value
// already written is wrapped in its own buffer, never copied whole again (the chart's history is megabytes).
std::string outcome_text(CommandOutcome& outcome) {
  if (outcome && !outcome->text.empty()) {
    static constexpr std::string_view head = "{\"ok\":true,\"value\":";
    std::string text = std::move(outcome->text);
    text.reserve(text.size() + head.size() + 1);
    text.insert(0, head);
    text.push_back('}');
    return text;
  }
  nlohmann::ordered_json body;
  body["ok"] = outcome.has_value();
  if (outcome) {
    body["value"] = outcome->json;
  } else {
    body["error"] = outcome.error().message;
  }
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

Bridge::Bridge(CommandHandler on_command, std::size_t max_held_bytes)
    : on_command_(std::move(on_command)), max_held_bytes_(max_held_bytes) {}

void Bridge::install(WebKitUserContentManager* content) {
  const std::string text = embedded_script();
  {
    const UserScriptPtr script(webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
  }

  g_signal_connect(content, "script-message-with-reply-received::quillmark", G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name, nullptr)) {
    throw std::runtime_error("the command channel could not be registered");
  }
}

void Bridge::attach(WebKitWebView* view) {
  if (view_ != nullptr && load_handler_ != 0) g_signal_handler_disconnect(view_, load_handler_);
  if (view_ != nullptr && ended_handler_ != 0) g_signal_handler_disconnect(view_, ended_handler_);
  load_handler_ = 0;
  ended_handler_ = 0;
  view_ = view;
  if (view_ == nullptr) return;
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  ended_handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page is on its way: its script has no listeners yet, so what comes now waits for them.
  if (event == WEBKIT_LOAD_STARTED) static_cast<Bridge*>(self)->hold();
}

void Bridge::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  // The page is gone with its listeners; what comes now waits for the page that replaces it.
  static_cast<Bridge*>(self)->hold();
}

void Bridge::hold() {
  std::lock_guard lock(mutex_);
  listening_ = false;
}

void Bridge::page_listening() {
  {
    std::lock_guard lock(mutex_);
    listening_ = true;
    overflow_reported_ = false;
  }
  flush();
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
  static_cast<Bridge*>(self)->handle_message(value, reply);
  return TRUE;
}

void Bridge::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  CommandReply answer = [pending](CommandOutcome outcome) {
    // Serialise where the command finished; the main thread only hands the text over. What the text holds (a
    // place in the chart's reply budget) goes with it once the page has it.
    auto lease = outcome ? std::move(outcome->lease) : nullptr;
    run_on_main([pending, text = outcome_text(outcome), lease = std::move(lease)]() mutable {
      pending->answer(text);
      text = std::string();
      lease.reset();
    });
  };

  // The page interface sends {"command": name, "args": object or null} as JSON text, or {"listening": true}
  // once the page's listeners are in place.
  nlohmann::json message;
  if (jsc_value_is_string(value)) {
    const CharPtr text(jsc_value_to_string(value));
    message = nlohmann::json::parse(text.get(), nullptr, false);
  }
  if (message.is_object() && message.value("listening", false) == true) {
    page_listening();
    answer(CommandValue{});
    return;
  }
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    answer(fail("malformed command message"));
    return;
  }
  auto name = message["command"].get<std::string>();
  auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json();
  if (name == "set_zoom") apply_zoom(args);
  if (name == "set_chart_visible") apply_chart_visible(args);
  on_command_(std::move(name), std::move(args), std::move(answer));
}

void Bridge::apply_zoom(const nlohmann::json& args) {
  // The zoom is the view's: applied here at once, in the range the back end keeps it in; the command itself
  // goes on to the back end, which keeps it in the settings file.
  if (view_ == nullptr || !args.is_object()) return;
  const auto zoom = args.find("zoomPercent");
  if (zoom == args.end() || !zoom->is_number_integer()) return;
  const auto percent =
      zoom->is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(zoom->get<std::uint64_t>(), max_zoom_percent))
          : zoom->get<std::int64_t>();
  const double level =
      static_cast<double>(std::clamp<std::int64_t>(percent, min_zoom_percent, max_zoom_percent)) / 100.0;
  if (webkit_web_view_get_zoom_level(view_) != level) webkit_web_view_set_zoom_level(view_, level);
}

void Bridge::apply_chart_visible(const nlohmann::json& args) {
  if (view_ == nullptr || !args.is_object()) return;
  const auto visible = args.find("visible");
  if (visible == args.end() || !visible->is_boolean() || visible->get<bool>() == chart_shown_) return;
  chart_shown_ = visible->get<bool>();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
  if (!gtk_widget_is_toplevel(top)) return;
  auto* window = GTK_WINDOW(top);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // The panel's width is in the page's pixels, so it scales with the page's zoom.
  const int panel = static_cast<int>(std::lround(chart_panel_width * webkit_web_view_get_zoom_level(view_)));
  gtk_window_resize(window, std::max(1, width + (chart_shown_ ? panel : -panel)), height);
}

void Bridge::emit(std::string_view name, std::string payload_json) {
  // A payload that is not JSON would break the whole batch it travels in; it is dropped here instead.
  if (!nlohmann::json::accept(payload_json)) {
    logger()->warn("Dropped event {}: its payload is not JSON", log::escape(name));
    return;
  }
  const bool whole_book = name == "depth-update";
  std::string entry = "[" + nlohmann::json(std::string(name)).dump() + "," + payload_json + "]";

  bool schedule = false;
  bool wait = false;
  bool overflowed = false;
  {
    std::lock_guard lock(mutex_);
    if (whole_book && !listening_ && book_at_) {
      // A held picture of the book is out of date once a newer one comes: the newer one takes its place at the
      // end, after the events that came between them.
      queued_bytes_ -= queue_[*book_at_].size();
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(*book_at_));
      book_at_.reset();
    }
    queued_bytes_ += entry.size();
    queue_.push_back(std::move(entry));
    if (whole_book) book_at_ = queue_.size() - 1;
    if (listening_ && std::chrono::steady_clock::now() - last_beat_ < beat_gap) {
      // Beats come: the event goes with the next one. A timer stands in for a beat that does not come.
      if (!std::exchange(beat_wait_, true)) {
        flushes_at_wait_ = flushes_;
        wait = true;
      }
    } else if (listening_) {
      schedule = !std::exchange(flush_scheduled_, true);
    } else {
      // Nobody listens for a long while: keep the newest, and say so once until the page listens.
      while (queued_bytes_ > max_held_bytes_ && queue_.size() > 1) {
        queued_bytes_ -= queue_.front().size();
        queue_.pop_front();
        if (book_at_) book_at_ = *book_at_ == 0 ? std::nullopt : std::optional(*book_at_ - 1);
        overflowed = !std::exchange(overflow_reported_, true) || overflowed;
      }
    }
  }
  if (overflowed) {
    const auto mib = max_held_bytes_ >> 20;
    logger()->warn("The page is not listening: holding its newest {} of events, dropping older ones",
                   mib > 0 ? fmt::format("{} MiB", mib) : fmt::format("{} bytes", max_held_bytes_));
  }
  if (schedule) post_flush();
  if (wait)
    run_on_main([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->start_beat_wait();
    });
}

void Bridge::end_beat() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    last_beat_ = std::chrono::steady_clock::now();
    if (listening_ && !queue_.empty()) schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) post_flush();
}

void Bridge::post_flush() {
  run_on_main([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush();
  });
}

void Bridge::start_beat_wait() {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(beat_gap.count()),
      [](gpointer data) -> gboolean {
        const auto self = static_cast<std::weak_ptr<Bridge>*>(data)->lock();
        return self && self->beat_wait_over() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new std::weak_ptr<Bridge>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<Bridge>*>(data); });
}

bool Bridge::beat_wait_over() {
  {
    std::lock_guard lock(mutex_);
    if (listening_ && !queue_.empty() && flushes_ != flushes_at_wait_) {
      // A beat took the events that started the wait; those held now wait for the next one.
      flushes_at_wait_ = flushes_;
      return true;
    }
    beat_wait_ = false;
    if (!listening_ || queue_.empty()) return false;
  }
  // No beat came: the events go without one.
  flush();
  return false;
}

void Bridge::flush() {
  std::deque<std::string> entries;
  {
    std::lock_guard lock(mutex_);
    flush_scheduled_ = false;
    if (!listening_) return;  // kept for the page that is loading
    ++flushes_;
    entries.swap(queue_);
    queued_bytes_ = 0;
    book_at_.reset();
  }
  if (entries.empty() || view_ == nullptr) return;
  // One script per batch, or per few MiB after a long hold; the page interface calls the handlers once per
  // event, in order, and the scripts run in the order they are sent.
  constexpr std::size_t script_bytes = std::size_t{4} << 20;
  std::string batch;
  const auto send = [&] {
    const std::string script = "window.__quillmark_deliver&&window.__quillmark_deliver([" + batch + "]);";
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    batch.clear();
  };
  for (const std::string& entry : entries) {
    if (!batch.empty() && batch.size() + entry.size() > script_bytes) send();
    if (!batch.empty()) batch += ',';
    batch += entry;
  }
  send();
}

}  // namespace quillmark::app::shell
