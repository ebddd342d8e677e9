#include "app/replay/replay_commands.hpp"

#include <chrono>
#include <cmath>

#include <boost/asio/this_coro.hpp>
#include <quillmark/version.hpp>

#include "app/app_handle.hpp"
#include "app/connection/connect.hpp"
#include "app/connection/connection.hpp"
#include "app/events.hpp"
#include "app/journal/journal_export.hpp"
#include "app/journal/restore.hpp"
#include "app/replay/replay_feed.hpp"
#include "app/replay/replay_session.hpp"
#include "app/state.hpp"
#include "app/symbol.hpp"
#include "src/log.hpp"

namespace quillmark::app::replay {
namespace {

// Records a seek plays in full besides the chart's window: none. The window's frames make its columns and order
// flow through the book as a restart's restore makes them; the prints before it count by the tick rule from the
// session's checkpoints, which keeps a seek within a few hundred ms at any moment of the day.
constexpr std::size_t seek_full_records = 0;

// Plays the session from `target_us`: the connection torn down, the picture rebuilt as the journal had it just
// before the snapshot at or before the moment (the chart's last 30 minutes, the tape, the volume figures), the book
// from that snapshot, then the beats up to the moment at once and on from there at the clock's pace. Callers hold
// `connect_lock`.
boost::asio::awaitable<void> play_from(AppContext ctx, std::shared_ptr<ReplaySession> session, std::int64_t target_us) {
  auto& state = *ctx.state;
  const auto executor = co_await boost::asio::this_coro::executor;
  const auto started = std::chrono::steady_clock::now();
  co_await disconnect_inner(ctx.state);
  const std::string& symbol = session->symbol();
  start_fresh(state, symbol);
  auto& reader = session->reader();
  const std::size_t chunk = reader.seek_chunk(target_us).value_or(0);
  const std::int64_t from_us = reader.chunks().empty() ? target_us : reader.chunks()[chunk].header.first_time_us;
  const std::int64_t beat_ms = state.timings.beat.count();
  std::int64_t first_beat_us = std::min(from_us, target_us);
  TapeStart tape;
  const OrderFlowSettings flow = state.settings.get().order_flow;
  if (auto picture = journal::restore_picture(
          reader, symbol, from_us, 30LL * 60 * 1'000'000, beat_ms,
          orderflow::VolumeDelta({flow.cvd_min_size, flow.cvd_max_size}, flow.cvd_reset_at_open), seek_full_records,
          from_us, &session->early_checkpoints())) {
    if (!picture->columns.empty()) first_beat_us = picture->columns.back().time_ms * 1000 + beat_ms * 1000;
    tape = journal::take_picture(state, *picture, false);
  }
  session->control([&](ReplayClock& clock, std::int64_t wall) { clock.seek(target_us, wall); });
  session->shown(std::max(first_beat_us, session->read([](const ReplayClock& c, std::int64_t) { return c.start(); })));
  state.clock.follow(first_beat_us);

  auto connection =
      Connection::start_replay(ctx, symbol, executor, ReplayStart{session, chunk, first_beat_us, target_us});
  state.connection.set(connection);
  state.connected.set(true);
  emit_event(*ctx.handle, "connection-status", connection_status_payload(true, symbol, state.ibkr_rows.get()));
  ctx.handle->set_title("Replay " + symbol + " " + session->day() + " \u2014 " + build_info::window_title);
  connection->start_publishing(std::move(tape));
  report_replay_status(ctx, *session);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::module("quillmark_gui::replay")
      ->info("Replay of {} {} at {}: picture rebuilt in {} ms", symbol, session->day(),
             journal::new_york_timestamp(target_us), took);
}

Result<std::shared_ptr<ReplaySession>> open_session(const std::string& symbol, const std::string& day) {
  const auto folder = journal::journal_folder();
  if (!folder) return fail("There is no journal folder (neither XDG_DATA_HOME nor HOME is set).");
  return ReplaySession::open(*folder, symbol, day);
}

}  // namespace

Result<std::pair<std::string, std::string>> parse_replay_target(const std::string& target, std::int64_t now_us) {
  const auto at = target.find('@');
  auto symbol = connectable_symbol(target.substr(0, at));
  if (!symbol) return symbol.error();
  if (at == std::string::npos) return std::pair{*symbol, journal::new_york_day(now_us)};
  const std::string day = target.substr(at + 1);
  if (!journal::new_york_time(day, 0, 0)) return fail("The replay's day must be YYYY-MM-DD, not \"" + day + "\".");
  return std::pair{*symbol, day};
}

boost::asio::awaitable<CommandOutcome> start_replay_command(AppContext ctx, std::string symbol,
                                                            std::optional<std::string> day) {
  auto target = parse_replay_target(day ? symbol + "@" + *day : symbol, journal::unix_now_us());
  if (!target) co_return target.error();
  auto session = open_session(target->first, target->second);
  if (!session) co_return session.error();
  auto connecting = co_await ctx.state->connect_lock.lock();
  // Set before anything plays: nothing of a replay is journaled, no desktop alert fires.
  ctx.state->replaying.store(true);
  ctx.state->replay.set(*session);
  (*session)->control([](ReplayClock& clock, std::int64_t wall) { clock.play(wall); });
  {
    // The day's prints up to each checkpoint, read once here so no seek reads them again.
    const OrderFlowSettings flow = ctx.state->settings.get().order_flow;
    journal::keep_early_checkpoints(
        (*session)->reader(), (*session)->symbol(),
        orderflow::VolumeDelta({flow.cvd_min_size, flow.cvd_max_size}, flow.cvd_reset_at_open),
        (*session)->early_checkpoints());
  }
  co_await play_from(ctx, *session, (*session)->read([](const ReplayClock& c, std::int64_t) { return c.start(); }));
  co_return CommandValue((*session)->status_json());
}

boost::asio::awaitable<CommandOutcome> replay_control_command(AppContext ctx, std::string action, nlohmann::json speed,
                                                              std::optional<std::int64_t> time_ms) {
  auto session = ctx.state->replay.get();
  if (!session) co_return fail("Nothing is being replayed.");
  if (action == "play") {
    session->control([](ReplayClock& clock, std::int64_t wall) { clock.play(wall); });
  } else if (action == "pause") {
    session->control([](ReplayClock& clock, std::int64_t wall) { clock.pause(wall); });
  } else if (action == "step") {
    session->control([](ReplayClock& clock, std::int64_t wall) { clock.step(wall); });
  } else if (action == "speed") {
    if (speed.is_string() && speed.get<std::string>() == "max") {
      session->control([](ReplayClock& clock, std::int64_t wall) { clock.set_fastest(wall); });
    } else if (speed.is_number() && std::isfinite(speed.get<double>()) && speed.get<double>() >= min_speed &&
               speed.get<double>() <= max_speed) {
      const double x = speed.get<double>();
      // Leaving "as fast as it goes", the clock goes on from the moment shown.
      const std::int64_t shown = session->status_json()["time"].get<std::int64_t>() * 1000;
      session->control([&](ReplayClock& clock, std::int64_t wall) {
        if (clock.fastest()) clock.seek(shown, wall);
        clock.set_speed(x, wall);
      });
    } else {
      co_return fail("The replay's speed must be from 0.25 to 20, or \"max\".");
    }
  } else if (action == "seek") {
    if (!time_ms) co_return fail("A seek needs the moment to go to (timeMs).");
    auto connecting = co_await ctx.state->connect_lock.lock();
    // The replay may have ended while this waited.
    if (ctx.state->replay.get() != session) co_return fail("Nothing is being replayed.");
    const auto [start, end] = session->read([](const ReplayClock& c, std::int64_t) {
      return std::pair{c.start(), c.end()};
    });
    const std::int64_t target = std::clamp(*time_ms * 1000, start, end);
    co_await play_from(ctx, session, target);
  } else {
    co_return fail("The replay knows no action \"" + action + "\" (play, pause, step, speed or seek).");
  }
  report_replay_status(ctx, *session);
  co_return CommandValue(session->status_json());
}

boost::asio::awaitable<CommandOutcome> list_journals_command(AppContext /*ctx*/) {
  const auto folder = journal::journal_folder();
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  if (folder) {
    for (const auto& day : list_journal_days(*folder)) days.push_back(journal_day_json(day));
  }
  co_return CommandValue(std::move(days));
}

nlohmann::ordered_json replay_state_json(AppContext& ctx) {
  auto session = ctx.state->replay.get();
  return session ? session->status_json() : nlohmann::ordered_json(nullptr);
}

boost::asio::awaitable<void> start_replay_at_launch(AppContext ctx, std::string target) {
  auto started = co_await start_replay_command(ctx, std::move(target), std::nullopt);
  if (!started) log::module("quillmark_gui::replay")->error("Replay not started: {}", started.error().message);
}

}  // namespace quillmark::app::replay
