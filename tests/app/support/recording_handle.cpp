/*
 * Stands in for the shell in back-end tests: it writes down what the code under test asks for and
 * lets the test thread read it back or wait for it. One mutex guards the lists, and the readers
 * hand out copies, so calls may arrive while a test looks. The per-kind lists hold the details,
 * while calls_ keeps one line per call in arrival order, for checks across kinds. Only emit and
 * notify_alert wake waiters.
 */
#include "tests/app/support/recording_handle.hpp"

#include <utility>

namespace quillmark::test {

// The payload is parsed before anything is stored, so invalid JSON throws out of emit and leaves
// no entry in either list.
void RecordingHandle::emit(std::string_view name, std::string payload_json) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), nlohmann::ordered_json::parse(payload_json), payload_json});
    calls_.push_back("emit " + std::string(name));
  }
  changed_.notify_all();
}

void RecordingHandle::end_beat() {
  std::lock_guard lock(mutex_);
  calls_.push_back("end_beat");
}

void RecordingHandle::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  calls_.push_back("set_title " + title);
  titles_.push_back(std::move(title));
}

Result<> RecordingHandle::set_always_on_top(bool enabled) {
  std::lock_guard lock(mutex_);
  calls_.push_back(enabled ? "always_on_top true" : "always_on_top false");
  on_top_.push_back(enabled);
  return window_result();
}

Result<> RecordingHandle::close_window() {
  std::lock_guard lock(mutex_);
  calls_.push_back("close_window");
  ++closes_;
  return window_result();
}

// Takes no lock, since its callers already hold the non-recursive mutex. They record the call
// first, so a failed operation still shows up in calls().
Result<> RecordingHandle::window_result() const {
  if (window_error_.empty()) return {};
  return fail(window_error_);
}

std::vector<Event> RecordingHandle::events(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (name.empty()) return events_;
  std::vector<Event> named;
  for (const auto& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

bool RecordingHandle::wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Checks pred before sleeping, so earlier events count. It runs with the mutex held, so pred
  // must use the list it is given: calling events() here would lock the mutex twice.
  return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

bool RecordingHandle::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<Event>& all) {
        std::size_t seen = 0;
        for (const auto& event : all) seen += event.name == name ? 1 : 0;
        return seen >= count;
      },
      timeout);
}

std::vector<std::string> RecordingHandle::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

std::vector<bool> RecordingHandle::always_on_top_calls() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

int RecordingHandle::close_calls() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::vector<std::string> RecordingHandle::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingHandle::notify_alert(app::AlertNotice notice) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("notify_alert " + std::to_string(notice.id));
    notices_.push_back(std::move(notice));
  }
  changed_.notify_all();
}

std::vector<app::AlertNotice> RecordingHandle::notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

void RecordingHandle::fail_window_operations(std::string error) {
  std::lock_guard lock(mutex_);
  window_error_ = std::move(error);
}

}  // namespace quillmark::test
