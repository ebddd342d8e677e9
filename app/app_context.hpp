#pragma once
// What every command body and background task is given.

#include <memory>

namespace quillmark::app {

class AppHandle;
struct AppState;

/// What every command body and background task is given: the shell and the shared state.
struct AppContext {
  std::shared_ptr<AppHandle> handle;
  std::shared_ptr<AppState> state;
};

}  // namespace quillmark::app
