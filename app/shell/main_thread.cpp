#include "app/shell/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace quillmark::app::shell {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_on_main(std::function<void()> work) {
  // The main context takes the work over; the destroy-notify frees it even when the loop ends before running it.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, owned.release(), drop);
}

}  // namespace quillmark::app::shell
