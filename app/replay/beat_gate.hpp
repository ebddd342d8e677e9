#pragma once
// The replay's beat in step with what it feeds: the feed queues every record before a beat's moment, then lets
// the depth task beat at that moment, and waits for that beat before it queues the records after it. So each beat
// of a replay shows exactly the records received before its moment, at any speed.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>

#include "src/runtime/notifier.hpp"

namespace quillmark::app::replay {

/// Shared by a replay's feed (which opens beats) and its depth task (which beats). Any thread.
class BeatGate {
 public:
  BeatGate() : fed_(none), beaten_(none) {}

  /// Every record before `moment_us` is queued: the depth task may beat at it. Feed task.
  void open(std::int64_t moment_us) {
    fed_.store(moment_us, std::memory_order_release);
    std::shared_ptr<runtime::Notifier> depth;
    {
      std::lock_guard lock(mutex_);
      depth = depth_;
    }
    if (depth) depth->notify();
  }

  /// The moment the depth task may beat at now; none (the lowest value) before the first. Read before the queue.
  [[nodiscard]] std::int64_t opened() const { return fed_.load(std::memory_order_acquire); }

  /// The depth task beat at `moment_us`. Depth task.
  void beaten(std::int64_t moment_us) {
    beaten_.store(moment_us, std::memory_order_release);
    if (feed_) feed_->notify();
  }

  /// The last moment the depth task beat at; none before the first.
  [[nodiscard]] std::int64_t last_beat() const { return beaten_.load(std::memory_order_acquire); }

  /// The depth task's wake-up, told of each opened beat. Depth task, before it waits.
  void wake_depth(std::shared_ptr<runtime::Notifier> depth) {
    std::lock_guard lock(mutex_);
    depth_ = std::move(depth);
  }

  /// The feed's wake-up, told of each beat. Before either task starts.
  void wake_feed(std::shared_ptr<runtime::Notifier> feed) { feed_ = std::move(feed); }

  static constexpr std::int64_t none = std::numeric_limits<std::int64_t>::min();

 private:
  std::atomic<std::int64_t> fed_;
  std::atomic<std::int64_t> beaten_;
  std::mutex mutex_;
  std::shared_ptr<runtime::Notifier> depth_;
  std::shared_ptr<runtime::Notifier> feed_;
};

}  // namespace quillmark::app::replay
