#pragma once
// The alert sound: the desktop sound theme's "message-new-instant" ("bell" where the theme has none), played
// through libcanberra with the desktop's sound settings (theme, event sounds on or off), one at a time.

#include <glib.h>

#include <memory>

namespace quillmark::app::shell {

/// Plays the alert sound; a sound asked for while one plays is dropped, not queued.
///
/// libcanberra reads the sound and opens the device in the calling thread (tens of milliseconds the first time), so
/// a worker thread makes that call and the main loop never waits for it; the sound then plays on libcanberra's own
/// thread. Where nothing can be played (no sound device, no such sound, event sounds switched off) nothing fails:
/// one INFO line says what is missing, once per run.
class AlertSound {
 public:
  /// Takes the default screen's sound context from GTK. Main thread, after GTK is initialised.
  AlertSound();
  /// Waits for a play call under way (not for the sound itself). Main thread.
  ~AlertSound();
  AlertSound(const AlertSound&) = delete;
  AlertSound& operator=(const AlertSound&) = delete;

  /// Starts the alert sound unless one is playing. Never waits. Main thread.
  void play();

  /// Whether a sound is starting or playing. Any thread.
  [[nodiscard]] bool playing() const;

  struct Player;  ///< what the worker and libcanberra's callbacks share (alert_sound.cpp)

 private:
  std::shared_ptr<Player> player_;  // shared with the worker and with libcanberra's finish callbacks
  GThreadPool* worker_;
};

}  // namespace quillmark::app::shell
