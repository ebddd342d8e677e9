#pragma once
// The one way a single setting changes: written to the settings file first, then made live. Only that setting
// changes in the file: connection values that came from the command line stay out of it, so changing the view
// never pins today's options for the next start. A file that cannot be used reads as empty here and is moved
// aside whole by the write.

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_notice.hpp"
#include "app/state.hpp"
#include "src/result.hpp"

namespace quillmark::app {

/// Keeps the setting that `pick` names (a function returning a reference to it in an `AppSettings` and in a
/// `SavedSettings` alike) at `value`: in the file, then live. Writes nothing when the live value is already
/// `value`. The error is the save's, naming the file. Runtime tasks only.
template <class Pick, class T>
boost::asio::awaitable<Result<>> keep_setting(AppContext& ctx, Pick pick, T value) {
  auto saving = co_await ctx.state->settings_file_lock.lock();
  if (pick(*ctx.state->settings.lock()) == value) co_return Result<>{};
  SavedSettings saved = SavedSettings::load();
  pick(saved) = value;
  if (auto written = save_settings_noting_moves(ctx, saved); !written) {
    co_return fail(naming_settings_file(written.error().message));
  }
  pick(*ctx.state->settings.lock()) = value;
  co_return Result<>{};
}

}  // namespace quillmark::app
