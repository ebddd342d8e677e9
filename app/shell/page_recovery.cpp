/*
 * Covers a web view with an opaque panel when its web process ends, then reloads the page after
 * the pause the reload policy gives, or sooner if the button is clicked. Control arrives through
 * main-loop callbacks: WebKit's two signals, the button and a one-shot timer. They share one
 * phase, which goes from live to waiting, reloading, loading and back to live; a further end puts
 * it back to waiting from wherever it stands. The panel's text is derived from that phase, the
 * stored reason and the reload time, so these are set before the text is refreshed.
 */
#include "app/shell/page_recovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "src/log.hpp"

namespace quillmark::app::shell {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadPolicy::Clock;

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::shell"); }

// Dark like the page, opaque, so nothing of the dead picture shows through.
constexpr const char* panel_css = R"(
.quillmark-page-stopped { background-color: #1e1e1e; }
.quillmark-page-stopped label { color: #ececec; font-size: 12pt; }
.quillmark-page-stopped .dim { color: #9a9a9a; font-size: 10pt; }
.quillmark-page-stopped button { background-image: none; background-color: #2d2d2d; color: #ececec;
                                 border: 1px solid #555555; box-shadow: none; text-shadow: none; }
.quillmark-page-stopped button:hover { background-color: #3a3a3a; }
)";

// For the log line.
const char* log_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "memory limit exceeded";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "ended by the shell";
    // A reason without a case of its own also reads as a crash, here and in the panel's wording.
    default: return "crashed";
  }
}

// For the panel, after "The page stopped (".
const char* panel_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "its web process went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "its web process was ended";
    default: return "its web process crashed";
  }
}

// Takes over a new widget's floating reference, so the widget lives as long as the pointer does.
GObjectPtr<GtkWidget> sunk(GtkWidget* widget) { return GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(widget))); }

// The label comes back with its floating reference: the caller packs it into a container or sinks
// it, otherwise it leaks. A null `style_class` leaves the default style.
GtkWidget* label(const char* text, const char* style_class) {
  GtkWidget* widget = gtk_label_new(text);
  gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(widget), 60);
  if (style_class != nullptr) gtk_style_context_add_class(gtk_widget_get_style_context(widget), style_class);
  return widget;
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view) : view_(view) {
  overlay_ = sunk(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_.get()), GTK_WIDGET(view_));

  // The panel: an event box, which paints its own background and takes the clicks meant for the dead view.
  panel_ = sunk(gtk_event_box_new());
  gtk_style_context_add_class(gtk_widget_get_style_context(panel_.get()), "quillmark-page-stopped");
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 24);
  gtk_widget_set_margin_end(column, 24);
  // The message and the button get references of their own besides the column's, because later
  // code changes the text and moves the focus; the dim label is left to the column alone.
  message_ = sunk(label("", nullptr));
  gtk_box_pack_start(GTK_BOX(column), message_.get(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column),
                     label("Nothing is shown until the page is back; the connection goes on meanwhile.", "dim"), FALSE,
                     FALSE, 0);
  button_ = sunk(gtk_button_new_with_label("Reload now"));
  gtk_widget_set_halign(button_.get(), GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(column), button_.get(), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(panel_.get()), column);
  // Showing everything first marks the children visible, so a plain show of the panel is enough
  // later, when show_all no longer reaches it.
  gtk_widget_show_all(panel_.get());
  gtk_widget_hide(panel_.get());
  gtk_widget_set_no_show_all(panel_.get(), TRUE);  // the window's show_all leaves it hidden
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_.get()), panel_.get());

  style_.reset(gtk_css_provider_new());
  gtk_css_provider_load_from_data(style_.get(), panel_css, -1, nullptr);
  // The provider applies to the whole screen, so each rule is scoped by the panel's own class, and
  // the destructor has to take the provider off again.
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  g_signal_connect(button_.get(), "clicked", G_CALLBACK(on_reload_clicked), this);
  ended_handler_ = g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_ended), this);
  load_handler_ = g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageRecovery::~PageRecovery() {
  timer_.reset();
  // The view must still be alive here. The handlers carry `this` as a bare pointer, so they have
  // to go before the object does.
  g_signal_handler_disconnect(view_, ended_handler_);
  g_signal_handler_disconnect(view_, load_handler_);
  // The widget tree may keep the button alive past this object, and a click would then call into
  // freed memory.
  g_signal_handlers_disconnect_by_data(button_.get(), this);
  gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style_.get()));
}

void PageRecovery::on_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<PageRecovery*>(self)->ended(reason);
}

void PageRecovery::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  static_cast<PageRecovery*>(self)->load_changed(event);
}

void PageRecovery::on_reload_clicked(GtkButton*, gpointer self) { static_cast<PageRecovery*>(self)->reload(true); }

gboolean PageRecovery::on_timer(gpointer self) {
  auto* recovery = static_cast<PageRecovery*>(self);
  // The source is done once it has fired; the next step, if any, arms a new one.
  recovery->timer_.reset();
  recovery->tick();
  return G_SOURCE_REMOVE;
}

void PageRecovery::ended(WebKitWebProcessTerminationReason reason) {
  const auto now = Clock::now();
  const auto pause = policy_.ended(now);
  if (pause == 0s) {
    logger()->error("The page's web process ended ({}); reloading the page", log_reason(reason));
  } else {
    logger()->error("The page's web process ended again ({}), {} times in a row; reloading the page in {} s",
                    log_reason(reason), policy_.ends_in_a_row(), pause.count());
  }
  why_ = panel_reason(reason);
  phase_ = Phase::waiting;
  // Uses the same `now` the policy was given. With a pause of zero the reload time is already
  // reached, so the text shows no number.
  reload_at_ = now + pause;
  show_text();
  gtk_widget_show(panel_.get());
  gtk_widget_grab_focus(button_.get());
  // Even a reload at once waits for the next turn of the loop: not from inside WebKit's signal.
  arm_timer(std::chrono::duration_cast<std::chrono::milliseconds>(pause));
}

void PageRecovery::load_changed(WebKitLoadEvent event) {
  // Only the load this shell started after an end takes the panel away, once it has finished.
  if (event == WEBKIT_LOAD_STARTED && phase_ == Phase::reloading) {
    // Requiring a start after our own reload keeps the finish of an earlier load from uncovering
    // the view too soon.
    phase_ = Phase::loading;
  } else if (event == WEBKIT_LOAD_FINISHED && phase_ == Phase::loading) {
    phase_ = Phase::live;
    // Read before the hide, since hiding the panel takes the focus away from a button inside it.
    const bool had_focus = gtk_widget_has_focus(button_.get());
    gtk_widget_hide(panel_.get());
    if (had_focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
    logger()->info("The page is loaded again");
  }
}

void PageRecovery::tick() {
  // Only a waiting page is reloaded by the timer; a reload already under way is left alone.
  if (phase_ != Phase::waiting) return;
  const auto left = reload_at_ - Clock::now();
  if (left <= Clock::duration::zero()) {
    reload(false);
    return;
  }
  show_text();
  // Wake on the next whole second of the countdown, so the number steps once a second.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
  // With 4300 ms left this gives 4299 % 1000 + 1 = 300 ms. With exactly 4000 ms it gives 1000,
  // where a plain remainder would give 0 and wake again at once.
  arm_timer((ms - 1ms) % 1000 + 1ms);
}

void PageRecovery::reload(bool asked) {
  // While the page is live there is nothing to recover. In the other phases a click is accepted,
  // even during a load, and starts the reload over.
  if (phase_ == Phase::live) return;
  // A click during the pause cancels the pending timer, so the page is not reloaded a second time.
  timer_.reset();
  if (asked)
    logger()->info("Reloading the page (asked for)");
  else
    logger()->info("Reloading the page");
  policy_.reloaded(Clock::now());
  // Set before the call into WebKit, because the load's start signal counts only in this phase.
  phase_ = Phase::reloading;
  show_text();
  webkit_web_view_reload(view_);
}

void PageRecovery::show_text() {
  std::string text = fmt::format("The page stopped ({}). ", why_);
  if (phase_ == Phase::waiting) {
    // Rounded up, so 2.1 s left reads as 3 s and the number never shows as 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(reload_at_ - Clock::now());
    text += left > 0s ? fmt::format("Reloading in {} s\u2026", left.count()) : std::string("Reloading\u2026");
  } else {
    text += "Reloading\u2026";
  }
  gtk_label_set_text(GTK_LABEL(message_.get()), text.c_str());
}

void PageRecovery::arm_timer(std::chrono::milliseconds delay) {
  // Resetting the pointer destroys the previous source, so at most one timer is pending. A
  // negative delay is raised to 0, since the cast to unsigned would turn it into a wait of weeks.
  timer_.reset(g_timeout_source_new(static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0))));
  g_source_set_callback(timer_.get(), on_timer, this, nullptr);
  g_source_attach(timer_.get(), nullptr);
}

}  // namespace quillmark::app::shell
