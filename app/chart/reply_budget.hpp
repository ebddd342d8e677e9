#pragma once
// A bound on the chart history's replies on their way to the page at once. A full history is megabytes of text,
// and the page (or something posing as it) can ask for it a hundred times in a burst: each reply held until the
// page has it would take both processes to gigabytes. Past the bound a call is refused at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace quillmark::app {

/// Bytes of replies in flight, against a budget. Any thread.
class ReplyBudget {
 public:
  /// The budget for the chart's history: about three whole 30-minute histories of a busy book.
  static constexpr std::size_t default_bytes = 32 * 1024 * 1024;

  explicit ReplyBudget(std::size_t bytes = default_bytes) : bytes_(bytes) {}

  /// A lease on `bytes` while the reply is on its way, given back when the last copy of it goes (and then
  /// `released` runs, with the bytes); none when taking it would go past the budget. A reply is always let
  /// through while none is in flight, however large.
  [[nodiscard]] std::shared_ptr<void> take(std::size_t bytes, std::function<void(std::size_t)> released = {});

  /// Bytes in flight now.
  [[nodiscard]] std::size_t in_flight() const;

  /// The budget.
  [[nodiscard]] std::size_t bytes() const { return bytes_; }

 private:
  struct State {
    std::mutex mutex;
    std::size_t in_flight = 0;
  };
  std::size_t bytes_;
  std::shared_ptr<State> state_ = std::make_shared<State>();  // also held by the leases
};

}  // namespace quillmark::app
