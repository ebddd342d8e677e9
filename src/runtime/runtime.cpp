#include "src/runtime/runtime.hpp"

namespace quillmark::runtime {

// Concurrency hint 1 keeps locking on (several threads may run the context) but lets work posted from a
// worker stay on that worker instead of waking the other one out of epoll_wait. The relay client hands
// every frame to the depth task and Beast posts every completion; without the hint each hand-off costs a
// cross-thread wake-up, which on this kind of virtual machine was most of the CPU time per frame.
Runtime::Runtime(std::size_t threads) : context_(1), work_(boost::asio::make_work_guard(context_)) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
}

}  // namespace quillmark::runtime
