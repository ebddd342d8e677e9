#include "src/runtime/runtime.hpp"

namespace quillmark::runtime {

Runtime::Runtime(std::size_t threads) : work_(boost::asio::make_work_guard(context_)) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& worker : workers_) worker.join();
}

}  // namespace quillmark::runtime
