#include "app/replay/replay_feed.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>

#include <boost/asio/this_coro.hpp>

#include "app/app_handle.hpp"
#include "app/connection/feed_health_report.hpp"
#include "app/connection/luld.hpp"
#include "app/events.hpp"
#include "app/state.hpp"
#include "src/log.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app::replay {
namespace {

using journal::Record;
using journal::RecordKind;

std::chrono::steady_clock::time_point wall_point(std::int64_t wall_us) {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(wall_us));
}

// How often the page hears where the replay is, in wall time, besides each control.
constexpr std::int64_t status_every_us = 100'000;
// How often a replay at the end of its journal looks for chunks appended since.
constexpr std::int64_t refresh_every_us = 1'000'000;

class Player {
 public:
  Player(AppContext ctx, std::string symbol, ReplayStart start, std::unique_ptr<RecordedRelayFeed> feed,
         std::shared_ptr<BeatGate> gate, std::shared_ptr<RefusedRecords> refused, runtime::Waker& waker)
      : ctx_(std::move(ctx)),
        symbol_(std::move(symbol)),
        start_(std::move(start)),
        session_(*start_.session),
        feed_(std::move(feed)),
        gate_(std::move(gate)),
        refused_(std::move(refused)),
        waker_(waker),
        next_beat_(start_.first_beat_us) {}

  boost::asio::awaitable<void> run() {
    auto& reader = session_.reader();
    std::size_t chunk = start_.chunk;
    bool first_record = true;
    ctx_.state->clock.follow(start_.first_beat_us);
    report_feed_health(*ctx_.handle, *ctx_.state, Feed::relay, FeedHealth{FeedState::live, {}, {}, {}, {}});
    for (;;) {
      if (chunk >= reader.chunks().size()) {
        co_await wait_for_more(chunk);
        continue;
      }
      auto records = reader.read_chunk(chunk++);
      if (!records) continue;
      for (auto& record : *records) {
        if (online_) co_await beats_before(record.time_us);
        co_await take(record, first_record);
        first_record = false;
      }
    }
  }

 private:
  boost::asio::awaitable<void> take(Record& record, bool first_record) {
    switch (record.kind) {
      case RecordKind::connection_start:
        // A new connection started from nothing, as the live one did; the gap before it is skipped.
        go_online(record.time_us);
        (void)co_await feed_->session(false);
        first_session_ = true;
        break;
      case RecordKind::connection_end: online_ = false; break;
      case RecordKind::relay_session:
        (void)co_await feed_->session(first_session_);
        first_session_ = false;
        break;
      case RecordKind::book_snapshot:
        // Where a play starts: the book as it was. Later snapshots say again what the frames made.
        if (first_record) {
          (void)co_await feed_->session(false);
          (void)co_await feed_->frame(record.text);
        }
        if (!online_) go_online(record.time_us);
        break;
      case RecordKind::relay_frame:
        last_frame_us_ = record.time_us;
        if (stale_) {
          stale_ = false;
          report_feed_health(*ctx_.handle, *ctx_.state, Feed::relay, FeedHealth{FeedState::live, {}, {}, {}, {}});
        }
        (void)co_await feed_->frame(record.text);
        break;
      case RecordKind::delta_reset:
        // The trader started the delta again then: so does the replay.
        ctx_.state->volume_delta.lock()->reset();
        break;
      case RecordKind::luld_frame: {
        auto message = decode_luld_message(record.text);
        if (auto* band = std::get_if<LuldUpdatePayload>(&message)) {
          take_luld_band(*ctx_.handle, *ctx_.state, symbol_, *refused_, std::move(*band));
        }
        break;
      }
    }
  }

  void go_online(std::int64_t time_us) {
    online_ = true;
    last_frame_us_ = time_us;
    if (next_beat_ >= time_us) return;
    // Beats from here on, and the clock over the gap while the viewer was not running.
    next_beat_ = time_us;
    session_.control([&](ReplayClock& clock, std::int64_t wall) {
      if (clock.now(wall) < time_us && time_us >= start_.catch_up_us) clock.seek(time_us, wall);
    });
  }

  // Every beat at or before `time_us` (the records before each are queued), each when the clock reaches it.
  boost::asio::awaitable<void> beats_before(std::int64_t time_us) {
    while (next_beat_ <= time_us) {
      if (next_beat_ >= start_.catch_up_us) co_await clock_reaches(next_beat_);
      ctx_.state->clock.follow(next_beat_);
      gate_->open(next_beat_);
      while (gate_->last_beat() < next_beat_) co_await waker_.wait();
      session_.shown(next_beat_);
      check_stale(next_beat_);
      const std::int64_t wall = ReplaySession::wall_now_us();
      if (wall - last_status_us_ >= status_every_us) {
        last_status_us_ = wall;
        report_replay_status(ctx_, session_);
      }
      next_beat_ += beat_us;
    }
  }

  // A feed without a frame for the stale limit is stale on the replay's clock as it was live.
  void check_stale(std::int64_t moment_us) {
    const auto limit_us = std::chrono::duration_cast<std::chrono::microseconds>(ctx_.state->timings.stale_after);
    if (stale_ || moment_us - last_frame_us_ < limit_us.count()) return;
    stale_ = true;
    report_feed_health(*ctx_.handle, *ctx_.state, Feed::relay, FeedHealth{FeedState::stale, {}, {}, {}, {}});
  }

  boost::asio::awaitable<void> clock_reaches(std::int64_t moment_us) {
    for (;;) {
      const auto due =
          session_.read([&](const ReplayClock& clock, std::int64_t wall) { return clock.wall_at(moment_us, wall); });
      const std::int64_t wall = ReplaySession::wall_now_us();
      if (due && *due <= wall) co_return;
      if (!due && wall - last_status_us_ >= status_every_us) {
        // Paused or at the end: the page hears it once, then the feed waits for a control.
        last_status_us_ = wall;
        report_replay_status(ctx_, session_);
      }
      co_await waker_.wait(due ? std::optional(wall_point(*due)) : std::nullopt);
    }
  }

  // At the end of what the journal holds: the page hears of it once the clock gets there, and the journal is looked
  // at for appended chunks now and then.
  boost::asio::awaitable<void> wait_for_more(std::size_t next_chunk) {
    auto& reader = session_.reader();
    if (!played_out_) {
      played_out_ = true;
      session_.played_out(true);
    }
    const auto [ended, end, due] = session_.read([](const ReplayClock& clock, std::int64_t wall) {
      return std::tuple{clock.ended(wall), clock.end(), clock.wall_at(clock.end(), wall)};
    });
    if (ended != said_ended_) {
      said_ended_ = ended;
      if (ended) session_.shown(end);
      report_replay_status(ctx_, session_);
    }
    const std::int64_t wall = ReplaySession::wall_now_us();
    const std::int64_t next = ended || !due ? wall + refresh_every_us : std::min(*due, wall + refresh_every_us);
    co_await waker_.wait(wall_point(next));
    reader.refresh();
    if (next_chunk < reader.chunks().size()) {
      played_out_ = false;
      said_ended_ = false;
      session_.played_out(false);
      const std::int64_t end = reader.chunks().back().header.last_time_us;
      session_.control([&](ReplayClock& clock, std::int64_t) { clock.extend(end); });
    }
  }

  AppContext ctx_;
  std::string symbol_;
  ReplayStart start_;
  ReplaySession& session_;
  std::unique_ptr<RecordedRelayFeed> feed_;
  std::shared_ptr<BeatGate> gate_;
  std::shared_ptr<RefusedRecords> refused_;
  runtime::Waker& waker_;
  std::int64_t next_beat_;
  bool online_ = false;
  bool first_session_ = true;
  bool stale_ = false;
  bool played_out_ = false;
  bool said_ended_ = false;  // the page was told the replay reached the end
  std::int64_t last_frame_us_ = 0;
  std::int64_t last_status_us_ = 0;
};

}  // namespace

void report_replay_status(AppContext& ctx, ReplaySession& session) {
  emit_event(*ctx.handle, "replay-status", session.status_json());
}

boost::asio::awaitable<void> play_journal(AppContext ctx, std::string symbol, ReplayStart start,
                                          std::unique_ptr<RecordedRelayFeed> feed, std::shared_ptr<BeatGate> gate,
                                          std::shared_ptr<RefusedRecords> refused) {
  runtime::Waker waker(co_await boost::asio::this_coro::executor);
  gate->wake_feed(waker.notifier());
  start.session->wake_feed(waker.notifier());
  start.session->played_out(false);
  Player player(ctx, std::move(symbol), start, std::move(feed), std::move(gate), std::move(refused), waker);
  co_await player.run();
}

}  // namespace quillmark::app::replay
