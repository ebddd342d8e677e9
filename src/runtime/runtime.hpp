#pragma once
// The back end's asynchronous runtime: one io_context run by a small pool of worker threads.

#include <cstddef>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "src/runtime/task.hpp"

namespace quillmark::runtime {

/// Owns the io_context on which every command body and background task runs, and its worker threads.
/// Construct and destroy on the main thread; `executor()` from any thread.
class Runtime {
 public:
  /// Starts `threads` worker threads (2 in the application) running the io_context.
  explicit Runtime(std::size_t threads = 2);
  /// Stops the io_context and joins the workers; tasks still pending are destroyed unfinished.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  /// The executor to spawn tasks on. Any thread.
  [[nodiscard]] boost::asio::any_io_executor executor() { return context_.get_executor(); }

  /// Starts `task` on this runtime; see `runtime::spawn`. Any thread.
  TaskHandle spawn(boost::asio::awaitable<void> task) { return runtime::spawn(executor(), std::move(task)); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace quillmark::runtime
