#include "app/chart/reply_budget.hpp"

#include <utility>

namespace quillmark::app {

std::shared_ptr<void> ReplyBudget::take(std::size_t bytes, std::function<void(std::size_t)> released) {
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->in_flight != 0 && state_->in_flight + bytes > bytes_) return nullptr;
    state_->in_flight += bytes;
  }
  // The lease owns nothing but its place in the budget; it points at the budget's state so that it tests true.
  return std::shared_ptr<void>(state_.get(), [state = state_, bytes, released = std::move(released)](void*) {
    {
      const std::lock_guard lock(state->mutex);
      state->in_flight -= bytes;
    }
    if (released) released(bytes);
  });
}

std::size_t ReplyBudget::in_flight() const {
  const std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

}  // namespace quillmark::app
