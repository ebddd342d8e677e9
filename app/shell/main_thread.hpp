#pragma once
// Hands work to the main thread, the only thread that touches GTK and WebKit.

#include <functional>

namespace quillmark::app::shell {

/// Runs `work` on the main loop: at once when called on the main thread while it runs the loop, otherwise
/// on a later turn of the loop, in the order of the calls. Never waits for the main thread. Any thread.
void run_on_main(std::function<void()> work);

}  // namespace quillmark::app::shell
