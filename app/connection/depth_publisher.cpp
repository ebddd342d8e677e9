#include "app/connection/depth_publisher.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "app/chart/chart_beats.hpp"
#include "app/chart/chart_column.hpp"
#include "app/connection/connect.hpp"
#include "app/events.hpp"
#include "app/detail/json_text.hpp"
#include "src/log.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app {
namespace {

using Clock = std::chrono::steady_clock;

// Records applied under one hold of the book between two looks at the clock: large enough that the lock and
// the clock cost little per record, small enough (tens of microseconds) that a due beat or a cancellation
// waits for no one.
constexpr std::size_t apply_slice = 256;

void append_level(std::string& out, const AggregatedLevel& level) {
  out += "{\"price\":";
  append_number(out, level.price);
  out += ",\"total_size\":";
  append_integer(out, level.total_size);
  out += ",\"exchanges\":[";
  for (std::size_t j = 0; j < level.exchanges.size(); ++j) {
    if (j) out += ',';
    out += '[';
    append_string(out, level.exchanges[j].first);
    out += ',';
    append_integer(out, level.exchanges[j].second);
    out += ']';
  }
  out += ']';
  if (level.more_venues != 0) {
    out += ",\"more\":{\"venues\":";
    append_integer(out, level.more_venues);
    out += ",\"size\":";
    append_integer(out, level.more_size);
    out += '}';
  }
  out += '}';
}

// Where one side's levels lie in the text: the offset after its "[", and the offset after each level.
struct LevelSpans {
  std::size_t open = 0;
  std::vector<std::size_t> ends;

  // The bytes of the first `kept` levels, the commas between them included.
  [[nodiscard]] std::size_t bytes(std::size_t kept) const { return kept == 0 ? 0 : ends[kept - 1] - open; }
  // Where the side's "]" is.
  [[nodiscard]] std::size_t close() const { return ends.empty() ? open : ends.back(); }
};

LevelSpans append_levels(std::string& out, const std::vector<AggregatedLevel>& levels) {
  LevelSpans spans;
  out += '[';
  spans.open = out.size();
  spans.ends.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i) out += ',';
    append_level(out, levels[i]);
    spans.ends.push_back(out.size());
  }
  out += ']';
  return spans;
}

// How many levels of each side to keep so that the text fits in `max_bytes`: levels go from the far end of
// the side that keeps more (on a tie, the one whose farthest level is longer), so both sides keep as
// many as the bound allows.
std::pair<std::size_t, std::size_t> levels_that_fit(std::size_t text_bytes, const LevelSpans& bids,
                                                    const LevelSpans& asks, std::size_t max_bytes) {
  std::size_t kept_bids = bids.ends.size();
  std::size_t kept_asks = asks.ends.size();
  const std::size_t fixed = text_bytes - bids.bytes(kept_bids) - asks.bytes(kept_asks);
  const auto farthest = [](const LevelSpans& side, std::size_t kept) {
    return kept == 0 ? 0 : side.bytes(kept) - side.bytes(kept - 1);
  };
  while (fixed + bids.bytes(kept_bids) + asks.bytes(kept_asks) > max_bytes && kept_bids + kept_asks > 0) {
    if (kept_bids > kept_asks || (kept_bids == kept_asks && farthest(bids, kept_bids) > farthest(asks, kept_asks))) {
      --kept_bids;
    } else {
      --kept_asks;
    }
  }
  return {kept_bids, kept_asks};
}

// The next point of the beat's grid strictly after `now`; missed points are skipped, not replayed.
Clock::time_point next_beat(Clock::time_point due, Clock::time_point now, Clock::duration period) {
  return due + period * ((now - due) / period + 1);
}

}  // namespace

DepthUpdateText depth_update_json(const DepthUpdatePayload& payload, std::size_t max_bytes) {
  DepthUpdateText result;
  std::string& out = result.json;
  out.reserve(256 + 96 * (payload.bids.size() + payload.asks.size()));
  out += "{\"bids\":";
  const LevelSpans bids = append_levels(out, payload.bids);
  out += ",\"asks\":";
  const LevelSpans asks = append_levels(out, payload.asks);
  out += ",\"spread\":";
  append_number(out, payload.spread);
  out += ",\"best_bid\":";
  append_number(out, payload.best_bid);
  out += ",\"best_ask\":";
  append_number(out, payload.best_ask);
  out += ",\"update_count\":";
  append_integer(out, payload.update_count);
  out += ",\"pressure\":";
  append_number(out, payload.metrics.pressure);
  out += ",\"pressure_z\":";
  append_number(out, payload.metrics.pressure_z);
  out += ",\"cumulative_delta\":";
  append_number(out, payload.metrics.cumulative_delta);
  out += ",\"upticks\":";
  append_integer(out, payload.metrics.upticks);
  out += ",\"downticks\":";
  append_integer(out, payload.metrics.downticks);
  out += ",\"total_volume\":";
  append_number(out, payload.total_volume);
  out += ",\"vwap\":";
  append_number(out, payload.vwap);
  out += ",\"refused\":{\"malformed\":";
  append_integer(out, payload.refused.malformed);
  out += ",\"other_symbol\":";
  append_integer(out, payload.refused.other_symbol);
  out += ",\"book_full\":";
  append_integer(out, payload.refused.book_full);
  out += ",\"impossible_price\":";
  append_integer(out, payload.refused.impossible_price);
  out += "},\"grouping\":";
  append_integer(out, payload.grouping);
  out += '}';
  if (out.size() <= max_bytes) return result;

  // Too long: keep the levels nearest the best prices and cut the rest out of the text already written.
  const auto [kept_bids, kept_asks] = levels_that_fit(out.size(), bids, asks, max_bytes);
  std::string fitted;
  fitted.reserve(max_bytes);
  fitted.append(out, 0, bids.open + bids.bytes(kept_bids));
  fitted.append(out, bids.close(), asks.open - bids.close());
  fitted.append(out, asks.open, asks.bytes(kept_asks));
  fitted.append(out, asks.close(), std::string::npos);
  result.levels_left_out = bids.ends.size() - kept_bids + asks.ends.size() - kept_asks;
  out = std::move(fitted);
  return result;
}

namespace {

// What the connection's feed tasks refused (the book's own refusals are read with the book).
void read_feed_refusals(AppState& state, DepthUpdatePayload::Refused& refused) {
  const auto feeds = state.refused.get();
  refused.malformed = feeds->malformed.load(std::memory_order_relaxed);
  refused.other_symbol = feeds->other_symbol.load(std::memory_order_relaxed);
  refused.impossible_price = feeds->impossible_price.load(std::memory_order_relaxed);
}

}  // namespace

DepthUpdatePayload::Refused refused_now(AppState& state) {
  DepthUpdatePayload::Refused refused;
  refused.book_full = state.book.lock()->refused_count();
  read_feed_refusals(state, refused);
  return refused;
}

DepthUpdatePayload build_depth_update(AppState& state) {
  DepthUpdatePayload payload;
  const auto depth = static_cast<std::size_t>(state.depth.get());
  payload.grouping = state.settings.lock()->display.grouping;
  // The statistics read the exact levels; grouped rows are only what the ladder shows.
  std::vector<AggregatedLevel> exact_bids;
  std::vector<AggregatedLevel> exact_asks;
  {
    // One hold of the book: levels, best prices and count belong to the same picture.
    auto book = state.book.lock();
    payload.bids = aggregate(book->bids(), depth, true, payload.grouping);
    payload.asks = aggregate(book->asks(), depth, false, payload.grouping);
    if (payload.grouping > 1) {
      exact_bids = aggregate(book->bids(), depth, true);
      exact_asks = aggregate(book->asks(), depth, false);
    }
    payload.best_bid = book->best_bid();
    payload.best_ask = book->best_ask();
    payload.update_count = book->update_count();
    payload.refused.book_full = book->refused_count();
  }
  read_feed_refusals(state, payload.refused);
  if (payload.best_bid && payload.best_ask) payload.spread = *payload.best_ask - *payload.best_bid;
  {
    const bool grouped = payload.grouping > 1;
    auto metrics = state.metrics.lock();
    payload.metrics = metrics->record_publish(grouped ? exact_bids : payload.bids, grouped ? exact_asks : payload.asks,
                                              payload.best_bid);
  }
  payload.total_volume = state.total_volume.get();
  payload.vwap = state.vwap.get();
  return payload;
}

namespace {

// What the depth task does between its waits: applies records to the book, and on each beat keeps the chart's
// column, gives the alerts their quotes and publishes what changed. One per task; the task's thread only.
class DepthBeats {
 public:
  DepthBeats(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state, std::shared_ptr<AlertMonitor> alerts)
      : handle_(std::move(handle)), state_(std::move(state)), alerts_(std::move(alerts)) {}

  // Applies the batch's records to the book: all of them when `all`, else a slice.
  void apply(std::deque<DepthUpdate>& batch, bool all) {
    std::uint64_t refused = 0;
    {
      auto book = state_->book.lock();
      for (std::size_t i = 0; (all || i < apply_slice) && !batch.empty(); ++i) {
        book->apply_update(std::move(batch.front()));
        batch.pop_front();
      }
      refused = book->refused_count();
    }
    if (refused != 0 && !said_book_full_) {
      said_book_full_ = true;
      logger_->warn("WS depth book full: refusing records for new positions beyond {} a side",
                    limits::book_positions_per_side);
    }
    pending_publish_ = true;
  }

  // One beat: the chart's column of it, kept whether or not the chart is shown (so showing it later draws the
  // minutes before) and sent while it is; the alerts' quotes and clock (once a beat, never per record); and a
  // "depth-update" when something changed.
  void beat() {
    const auto time_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto [column, repeating] = record_chart_column(*state_, time_ms);
    switch (const auto send = chart_beats_.on_beat(column->id, repeating, chart_shown()); send.kind) {
      case ChartSend::Kind::column: handle_->emit("chart-column", chart_column_json(*column)); break;
      case ChartSend::Kind::idle: handle_->emit("chart-idle", chart_idle_json(send.id)); break;
      case ChartSend::Kind::nothing: break;
    }
    if (alerts_) alerts_->on_beat(column->best_bid, column->best_ask, time_ms);

    const bool depth_changed = state_->depth_changed.exchange(false);
    // Records refused without touching the book still change the counts the page shows.
    if (!depth_changed && !pending_publish_ && refused_now(*state_) == last_refused_) return;
    auto payload = build_depth_update(*state_);
    last_refused_ = payload.refused;
    auto text = depth_update_json(payload);
    if (text.levels_left_out != 0 && !said_update_cut_) {
      said_update_cut_ = true;
      logger_->warn("WS depth update over {} bytes: leaving out {} levels farthest from the best prices",
                    limits::depth_update_bytes, text.levels_left_out);
    }
    handle_->emit("depth-update", std::move(text.json));
    pending_publish_ = false;
  }

  // The beats since the last column or idle notice repeat that column: the page hears of them before the end.
  void flush_chart() {
    if (const auto send = chart_beats_.flush(chart_shown()); send.kind == ChartSend::Kind::idle) {
      handle_->emit("chart-idle", chart_idle_json(send.id));
    }
  }

  [[nodiscard]] const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }

 private:
  bool chart_shown() const { return state_->settings.lock()->display.chart_visible; }

  std::shared_ptr<AppHandle> handle_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<AlertMonitor> alerts_;
  std::shared_ptr<spdlog::logger> logger_ = log::module("quillmark_gui::depth_publisher");
  bool pending_publish_ = false;  // records applied since the last publish
  // Each limit met is said once per connection (the book and this task are the connection's own).
  bool said_book_full_ = false;
  bool said_update_cut_ = false;
  DepthUpdatePayload::Refused last_refused_;  // as the last publish told the page
  ChartBeatSender chart_beats_;
};

}  // namespace

boost::asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                 runtime::Receiver<DepthUpdate> depth_rx,
                                                 std::shared_ptr<AlertMonitor> alerts) {
  DepthBeats beats(handle, state, std::move(alerts));
  const auto& logger = beats.logger();
  // One wake-up for the queue and the beat; each pass looks at the queue first, then the beat.
  runtime::Waker waker(co_await boost::asio::this_coro::executor);
  depth_rx.set_notifier(waker.notifier());
  // Records are applied on the beat: a trickle of records wakes nobody between beats, and a flood wakes the
  // task each time the queue is half full, well before the relay client has to wait for room.
  depth_rx.set_wake_level(depth_queue_capacity / 2);
  const Clock::duration period = state->timings.beat;
  auto beat_due = Clock::now();   // the first beat is due at once
  std::deque<DepthUpdate> batch;  // taken from the queue, not yet applied

  for (;;) {
    if (batch.empty() && depth_rx.try_receive_all(batch) == runtime::ReceiveStatus::closed) {
      logger->info("WS depth stream ended");
      beats.flush_chart();
      state->connected.set(false);
      emit_event(*handle, "connection-status",
                 connection_status_payload(false, state->symbol.get(), state->ibkr_rows.get()));
      handle->end_beat();
      co_return;
    }

    // Between beats records go in slices, so a cancellation is seen soon; when the beat is due, everything taken
    // (at most a queue's worth) goes in before the publish, so the page gets every record that had arrived.
    const bool due = Clock::now() >= beat_due;
    if (!batch.empty()) {
      beats.apply(batch, due);
      if (!due) continue;
    }

    const auto now = Clock::now();
    if (now >= beat_due) {
      beat_due = next_beat(beat_due, now, period);
      beats.beat();
      handle->end_beat();
      continue;
    }

    // The task is stopped by cancelling it, which ends this wait.
    try {
      co_await waker.wait(beat_due);
    } catch (const boost::system::system_error& stopped) {
      if (stopped.code() == boost::asio::error::operation_aborted) {
        logger->info("WS depth background task shutting down");
        beats.flush_chart();
      }
      throw;
    }
  }
}

}  // namespace quillmark::app
