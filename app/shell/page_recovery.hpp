#pragma once
// Keeps the page alive: when its web process ends, the window says so itself (the page cannot) with a panel
// over the dead picture, and the page is reloaded after the pause ReloadPolicy gives.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "app/shell/gobject_ptr.hpp"
#include "app/shell/reload_policy.hpp"

namespace quillmark::app::shell {

/// Puts the web view under a panel that covers it while its page is dead: the panel tells why, counts down
/// to the reload and offers "Reload now"; it goes once a reloaded page has finished loading. Main thread only.
class PageRecovery {
 public:
  /// Wraps `view` (a floating or borrowed reference) in an overlay with the hidden panel over it.
  explicit PageRecovery(WebKitWebView* view);
  /// Stops the countdown and lets go of the view's signals; call before the view goes.
  ~PageRecovery();
  PageRecovery(const PageRecovery&) = delete;
  PageRecovery& operator=(const PageRecovery&) = delete;

  /// The overlay that holds the view and the panel, for the window.
  [[nodiscard]] GtkWidget* widget() const { return overlay_.get(); }

 private:
  enum class Phase { live, waiting, reloading, loading };

  static void on_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_reload_clicked(GtkButton* button, gpointer self);
  static gboolean on_timer(gpointer self);

  void ended(WebKitWebProcessTerminationReason reason);
  void load_changed(WebKitLoadEvent event);
  void tick();
  void reload(bool asked);
  void show_text();
  void arm_timer(std::chrono::milliseconds delay);

  WebKitWebView* view_;  // borrowed: the overlay holds it
  GObjectPtr<GtkWidget> overlay_;
  GObjectPtr<GtkWidget> panel_;
  GObjectPtr<GtkWidget> message_;
  GObjectPtr<GtkWidget> button_;
  GObjectPtr<GtkCssProvider> style_;
  SourcePtr timer_;  // the next countdown step or the reload; none while the page is live
  gulong ended_handler_ = 0;
  gulong load_handler_ = 0;

  ReloadPolicy policy_;
  Phase phase_ = Phase::live;
  std::string why_;                            // how the web process ended, for the panel
  ReloadPolicy::Clock::time_point reload_at_;  // when the page is reloaded while waiting
};

}  // namespace quillmark::app::shell
