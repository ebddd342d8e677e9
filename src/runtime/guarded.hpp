#pragma once
// A value behind its own short-held lock: taken, used and released with no suspension in between.

#include <mutex>
#include <utility>

namespace quillmark::runtime {

/// A value with its own mutex. Hold the lock only for a copy, a store or a short computation, never
/// across a co_await. Any thread.
template <class T>
class Guarded {
 public:
  /// Access to the value while the lock is held.
  class Lock {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Lock(std::mutex& mutex, T* value) : lock_(mutex), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  /// Takes the lock.
  [[nodiscard]] Lock lock() { return Lock(mutex_, &value_); }

  /// A copy of the value, under the lock.
  [[nodiscard]] T get() {
    std::lock_guard lock(mutex_);
    return value_;
  }

  /// Replaces the value under the lock; the old value is destroyed after the lock is released.
  void set(T value) {
    std::unique_lock lock(mutex_);
    std::swap(value_, value);
    lock.unlock();
  }

  /// Moves the value out, leaving `T{}`; the caller then owns it outside the lock.
  [[nodiscard]] T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace quillmark::runtime
