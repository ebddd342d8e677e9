#include "app/shell/alert_sound.hpp"

#include <canberra-gtk.h>

#include <atomic>
#include <chrono>
#include <string>

#include "src/log.hpp"

namespace quillmark::app::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* alert_event = "message-new-instant";
constexpr const char* fallback_event = "bell";
constexpr std::uint32_t sound_id = 1;

// After a failure the sound is left alone this long: a machine without a sound device would otherwise have the
// audio library complain on standard error at every alert, and a device that comes back is used again.
constexpr auto pause_after_failure = std::chrono::minutes(1);

std::shared_ptr<spdlog::logger> logger() { return log::module("quillmark_gui::shell"); }

}  // namespace

struct AlertSound::Player {
  ca_context* context = nullptr;  // the default screen's: GTK keeps it, and its sound settings current
  std::atomic<bool> playing = false;
  std::atomic<bool> use_fallback = false;   // the theme has no alert sound of its own: "bell"
  std::atomic<Clock::rep> quiet_until = 0;  // no attempt before this, after a failure
  std::atomic<bool> reported = false;       // the INFO line, once per run

  // Worker thread: starts the sound, "bell" when the theme has no alert sound.
  static void start(gpointer task, gpointer) {
    const std::unique_ptr<std::shared_ptr<Player>> held(static_cast<std::shared_ptr<Player>*>(task));
    const auto& player = *held;
    int code = player->start_event(player, player->use_fallback ? fallback_event : alert_event);
    if (code == CA_ERROR_NOTFOUND && !player->use_fallback) {
      code = player->start_event(player, fallback_event);
      if (code == CA_SUCCESS) player->use_fallback = true;
    }
    if (code != CA_SUCCESS) {
      player->playing = false;
      player->failed(code);
    }
  }

  int start_event(const std::shared_ptr<Player>& self, const char* event) {
    ca_proplist* props = nullptr;
    if (const int code = ca_proplist_create(&props); code != CA_SUCCESS) return code;
    ca_proplist_sets(props, CA_PROP_EVENT_ID, event);
    ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, "Alert");
    // The finish callback owns this reference; it is not called when playing fails to start.
    auto* keep = new std::shared_ptr<Player>(self);
    const int code = ca_context_play_full(context, sound_id, props, finished, keep);
    ca_proplist_destroy(props);
    if (code != CA_SUCCESS) delete keep;
    return code;
  }

  // libcanberra's thread, where no libcanberra call may be made.
  static void finished(ca_context*, std::uint32_t, int code, void* data) {
    const std::unique_ptr<std::shared_ptr<Player>> held(static_cast<std::shared_ptr<Player>*>(data));
    (*held)->playing = false;
    if (code != CA_SUCCESS) (*held)->failed(code);
  }

  // Any thread.
  void failed(int code) {
    if (code == CA_ERROR_CANCELED) return;
    // Sounds switched off in the desktop's settings may be switched on again at any time.
    if (code != CA_ERROR_DISABLED) quiet_until = (Clock::now() + pause_after_failure).time_since_epoch().count();
    if (reported.exchange(true)) return;
    if (code == CA_ERROR_DISABLED) {
      logger()->info("Alert sounds unavailable: event sounds are switched off in the desktop's settings");
    } else {
      logger()->info("Alert sounds unavailable: no sound device, or no \"{}\" or \"{}\" sound in the sound theme ({})",
                     alert_event, fallback_event, ca_strerror(code));
    }
  }
};

AlertSound::AlertSound()
    : player_(std::make_shared<Player>()),
      // One thread at most: one sound at a time, and none waits behind another.
      worker_(g_thread_pool_new(Player::start, nullptr, 1, FALSE, nullptr)) {
  player_->context = ca_gtk_context_get();
}

AlertSound::~AlertSound() { g_thread_pool_free(worker_, FALSE, TRUE); }

void AlertSound::play() {
  if (Clock::now().time_since_epoch().count() < player_->quiet_until) return;
  if (player_->playing.exchange(true)) return;  // dropped: one is playing
  g_thread_pool_push(worker_, new std::shared_ptr<Player>(player_), nullptr);
}

bool AlertSound::playing() const { return player_->playing; }

}  // namespace quillmark::app::shell
