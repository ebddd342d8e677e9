#include "app/connection/depth_publisher.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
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
#include "src/price_grouping.hpp"
#include "src/runtime/notifier.hpp"

namespace quillmark::app {
namespace {

using Clock = std::chrono::steady_clock;

// Records applied under one hold of the book between two looks at the clock: large enough that the lock and
// the clock cost little per record, small enough (tens of microseconds) that a due beat or a cancellation
// waits for no one.
constexpr std::size_t apply_slice = 256;

// A level's order flow is written into a buffer on the stack and appended at once: most levels carry a few
// short figures, and one append costs less than one per key, separator and number.
constexpr std::size_t flow_buffer_bytes = 256;
// The longest integer text (an int64 with its sign).
constexpr std::size_t integer_bytes = 20;
// Venue names up to this long that need no escaping go through the buffer; others are written directly.
constexpr std::size_t buffered_name_bytes = 32;

template <std::size_t N>
char* put(char* at, const char (&literal)[N]) {
  std::memcpy(at, literal, N - 1);
  return at + N - 1;
}

// The sign, then the magnitude's digits (at most 19): the unsigned conversion is a function of its own, so the
// signed one every other figure of the text uses stays inlined where it was.
[[gnu::always_inline]] inline char* put_integer(char* at, std::int64_t value) {
  auto magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *at++ = '-';
    magnitude = 0 - magnitude;
  }
  return std::to_chars(at, at + integer_bytes - 1, magnitude).ptr;
}

// `key` (as `,"name":`) and the value, when the value is not 0.
template <std::size_t N>
char* put_figure(char* at, const char (&key)[N], std::int64_t value) {
  return value == 0 ? at : put_integer(put(at, key), value);
}

// Whether `append_string` would write the name as it is, between its quotes.
bool plain_name(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// A level's order flow for the columns shown, each figure left out when 0. Kept out of line so a ladder without
// columns does not carry its buffer in every level's frame.
[[gnu::noinline]] void append_flow(std::string& out, const LevelFlow& flow, const OrderFlowSettings& columns,
                                   const std::vector<std::string>& venues) {
  // The four figures before "venue_flow" and its opening fit the empty buffer; each venue entry and the session's
  // figures flush it first when it is short of room for them.
  static_assert(4 * (10 + integer_bytes) + 15 <= flow_buffer_bytes);
  static_assert(buffered_name_bytes + integer_bytes + 8 <= flow_buffer_bytes);
  char buffer[flow_buffer_bytes];
  char* at = buffer;
  const auto flush = [&] {
    out.append(buffer, at);
    at = buffer;
  };
  if (columns.traded) {
    at = put_figure(at, ",\"traded\":", flow.traded);
    at = put_figure(at, ",\"hidden\":", flow.hidden);
    at = put_figure(at, ",\"beyond\":", flow.beyond);
  }
  if (columns.flow) {
    at = put_figure(at, ",\"flow\":", flow.flow);
    if (!flow.venue_flow.empty()) {
      at = put(at, ",\"venue_flow\":{");
      for (std::size_t i = 0; i < flow.venue_flow.size(); ++i) {
        const auto [id, change] = flow.venue_flow[i];
        const std::string_view name = id < venues.size() ? std::string_view(venues[id]) : std::string_view();
        if (buffer + flow_buffer_bytes - at < static_cast<std::ptrdiff_t>(buffered_name_bytes + integer_bytes + 8)) {
          flush();
        }
        if (i) *at++ = ',';
        if (name.size() <= buffered_name_bytes && plain_name(name)) {
          *at++ = '"';
          std::memcpy(at, name.data(), name.size());
          at += name.size();
          *at++ = '"';
        } else {
          flush();
          append_string(out, name);
        }
        *at++ = ':';
        at = put_integer(at, change);
      }
      *at++ = '}';
    }
  }
  if (columns.session && flow.session.total() != 0) {
    if (buffer + flow_buffer_bytes - at < static_cast<std::ptrdiff_t>(12 + 3 * integer_bytes + 3)) flush();
    at = put(at, ",\"session\":[");
    at = put_integer(at, flow.session.at_bid);
    *at++ = ',';
    at = put_integer(at, flow.session.at_ask);
    *at++ = ',';
    at = put_integer(at, flow.session.inside);
    *at++ = ']';
  }
  if (at != buffer) flush();
}

// Whether any figure of the level is not 0 (otherwise its flow writes nothing, whichever columns are shown).
bool has_figures(const LevelFlow& flow) {
  return (flow.traded | flow.hidden | flow.beyond | flow.flow) != 0 || !flow.venue_flow.empty() ||
         flow.session.total() != 0;
}

void append_level(std::string& out, const AggregatedLevel& level, const LevelFlow* flow,
                  const OrderFlowSettings& columns, const std::vector<std::string>& venues) {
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
  // Most levels of a deep ladder have no flow at all: they skip the call.
  if (flow != nullptr && has_figures(*flow)) append_flow(out, *flow, columns, venues);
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

// Aligned to a cache line: this loop writes most of every publish, and where the linker happens to place it moved
// the publish by a sixth (22.7 against 27.2 us at 2x100 levels) with changes elsewhere in the file.
[[gnu::aligned(64)]] LevelSpans append_levels(std::string& out, const std::vector<AggregatedLevel>& levels,
                                              const std::vector<LevelFlow>& flows, const OrderFlowSettings& columns,
                                              const std::vector<std::string>& venues) {
  const bool with_flow = columns.any_column() && flows.size() == levels.size();
  LevelSpans spans;
  out += '[';
  spans.open = out.size();
  spans.ends.reserve(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (i) out += ',';
    append_level(out, levels[i], with_flow ? &flows[i] : nullptr, columns, venues);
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
  const LevelSpans bids = append_levels(out, payload.bids, payload.bid_flow, payload.columns, payload.venue_names);
  out += ",\"asks\":";
  const LevelSpans asks = append_levels(out, payload.asks, payload.ask_flow, payload.columns, payload.venue_names);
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

namespace {

// The order flow of each published level of one side for the columns shown: the exact price's figures, or with
// groups the sums over the prices of each level's group (the same groups the book's levels were made with).
std::vector<LevelFlow> level_flows(const orderflow::Attribution& flow, Side side,
                                   const std::vector<AggregatedLevel>& levels, std::int64_t grouping,
                                   const OrderFlowSettings& columns) {
  std::vector<LevelFlow> flows(levels.size());
  const bool window_shown = columns.traded || columns.flow;
  const bool session_shown = columns.session && !flow.session_profile().empty();
  const std::int64_t min_change = columns.min_change;
  const auto shown_change = [min_change](std::int64_t change) {
    return change < min_change && -change < min_change ? 0 : change;
  };
  // A venue whose changes summed to nothing is left out even when every change is shown.
  const auto finish = [&](LevelFlow& level) {
    level.flow = shown_change(level.flow);
    auto& venues = level.venue_flow;
    if (venues.empty()) return;
    venues.erase(std::remove_if(venues.begin(), venues.end(),
                                [&](const auto& venue) { return shown_change(venue.second) == 0; }),
                 venues.end());
  };
  if (grouping <= 1) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const auto price = grouping_key(levels[i].price);
      LevelFlow& level = flows[i];
      if (const auto* window = window_shown ? flow.window_entry(side, price) : nullptr) {
        const auto& figures = window->figures;
        level.traded = figures.traded;
        level.hidden = figures.hidden;
        level.beyond = figures.beyond;
        level.flow = figures.stacked - figures.pulled;
        if (columns.flow) level.venue_flow.assign(window->venues.begin(), window->venues.end());
        finish(level);
      }
      if (session_shown) level.session = flow.session(price);
    }
    return flows;
  }

  // Grouped: each price with figures finds its level among the side's group prices (best first: falling for the
  // bids, rising for the asks) by a binary search, so only the prices with figures are visited, once each. A bid's
  // group lies at or below its price and within `grouping` ticks of it, an ask's at or above; a tick is at most a
  // cent, so prices farther than that from the side's groups are passed over without grouping them.
  std::vector<orderflow::Price> groups(levels.size());
  for (std::size_t i = 0; i < levels.size(); ++i) groups[i] = grouping_key(levels[i].price);
  const auto reach = static_cast<std::uint64_t>(grouping) * 100;  // a cent is 100 units
  // Whether `high` lies at least `reach` above `low` (in unsigned arithmetic, which cannot overflow here).
  const auto beyond_reach = [reach](orderflow::Price high, orderflow::Price low) {
    return high >= low && static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) >= reach;
  };
  const auto level_of = [&](orderflow::Price price) -> LevelFlow* {
    if (groups.empty()) return nullptr;
    if (side == Side::Bid ? price < groups.back() || beyond_reach(price, groups.front())
                          : price > groups.back() || beyond_reach(groups.front(), price)) {
      return nullptr;
    }
    const auto group = group_price(side, price, grouping);
    const auto found = side == Side::Bid ? std::lower_bound(groups.begin(), groups.end(), group, std::greater<>())
                                         : std::lower_bound(groups.begin(), groups.end(), group);
    return found == groups.end() || *found != group ? nullptr
                                                    : &flows[static_cast<std::size_t>(found - groups.begin())];
  };
  if (window_shown) {
    flow.each_window_entry([&](Side s, orderflow::Price price, const orderflow::WindowEntry& entry) {
      if (s != side) return;
      LevelFlow* level = level_of(price);
      if (level == nullptr) return;
      level->traded += entry.figures.traded;
      level->hidden += entry.figures.hidden;
      level->beyond += entry.figures.beyond;
      level->flow += entry.figures.stacked - entry.figures.pulled;
      if (!columns.flow) return;
      // Each venue once per level, in the order first met.
      auto& venues = level->venue_flow;
      for (const auto& [venue, change] : entry.venues) {
        const auto same =
            std::find_if(venues.begin(), venues.end(), [&](const auto& kept) { return kept.first == venue; });
        if (same == venues.end()) {
          venues.emplace_back(venue, change);
        } else {
          same->second += change;
        }
      }
    });
  }
  if (session_shown) {
    for (const auto& [price, session] : flow.session_profile()) {
      if (LevelFlow* level = level_of(price)) {
        level->session.at_bid += session.at_bid;
        level->session.at_ask += session.at_ask;
        level->session.inside += session.inside;
      }
    }
  }
  for (auto& level : flows) finish(level);
  return flows;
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
  {
    auto settings = state.settings.lock();
    payload.grouping = settings->display.grouping;
    payload.columns = settings->order_flow;
  }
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
  if (payload.columns.any_column()) {
    auto flow = state.attribution.lock();
    payload.bid_flow = level_flows(*flow, Side::Bid, payload.bids, payload.grouping, payload.columns);
    payload.ask_flow = level_flows(*flow, Side::Ask, payload.asks, payload.grouping, payload.columns);
    if (payload.columns.flow) payload.venue_names = flow->venue_names();
  }
  return payload;
}

std::string cvd_update_json(std::int64_t cvd, bool reset) {
  std::string out = "{\"cvd\":";
  append_integer(out, cvd);
  out += reset ? ",\"reset\":true}" : ",\"reset\":false}";
  return out;
}

namespace {

// What the depth task does between its waits: applies records to the book, and on each beat keeps the chart's
// column, gives the alerts their quotes and publishes what changed. One per task; the task's thread only.
class DepthBeats {
 public:
  DepthBeats(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state, std::shared_ptr<AlertMonitor> alerts)
      : handle_(std::move(handle)), state_(std::move(state)), alerts_(std::move(alerts)) {}

  // Applies the batch's records to the book: all of them when `all`, else a slice. What each did to its row goes
  // to the order flow after the book's lock is released.
  void apply(std::deque<DepthUpdate>& batch, bool all) {
    std::uint64_t refused = 0;
    changes_.clear();
    clears_.clear();
    {
      auto book = state_->book.lock();
      for (std::size_t i = 0; (all || i < apply_slice) && !batch.empty(); ++i) {
        DepthUpdate& update = batch.front();
        if (update.operation == DepthOperation::ClearBook) {
          clears_.push_back(changes_.size());
          book->apply_update(std::move(update));
        } else {
          const Side side = update.side;
          const std::int32_t position = update.position;
          const bool restated = update.restated;
          const BookSide& rows = side == Side::Bid ? book->bids() : book->asks();
          auto before = orderflow::row_state_at(rows, position);
          book->apply_update(std::move(update));
          auto after = orderflow::row_state_at(rows, position);
          if (before || after) changes_.push_back({side, std::move(before), std::move(after), restated});
        }
        batch.pop_front();
      }
      refused = book->refused_count();
    }
    if (!changes_.empty() || !clears_.empty()) {
      const orderflow::Millis now = state_->clock.steady_ms();
      auto flow = state_->attribution.lock();
      std::size_t next_clear = 0;
      for (std::size_t i = 0; i <= changes_.size(); ++i) {
        for (; next_clear < clears_.size() && clears_[next_clear] == i; ++next_clear) flow->on_clear(now);
        if (i < changes_.size()) flow->on_row(changes_[i]);
      }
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
  void beat(std::int64_t time_ms) {
    // The order flow settles on the beat: the rows' changes since the last beat netted, matched with the prints.
    std::vector<orderflow::BeatFlow> beat_flow;
    bool flow_changed = false;
    {
      auto flow = state_->attribution.lock();
      flow->settle(state_->clock.steady_ms());
      beat_flow = flow->take_beat_flow();
      flow_changed = flow->take_changed();
    }
    std::int64_t cvd = 0;
    bool cvd_reset = false;
    {
      auto delta = state_->volume_delta.lock();
      delta->on_time(time_ms);
      cvd = delta->value();
      cvd_reset = delta->take_reset();
    }
    const auto [column, repeating] = record_chart_column(*state_, time_ms, std::move(beat_flow), cvd, cvd_reset);
    // Told after the column is kept, so a history asked for on this notice holds the beat it tells of.
    if (cvd != last_cvd_ || cvd_reset) {
      handle_->emit("cvd-update", cvd_update_json(cvd, cvd_reset));
      last_cvd_ = cvd;
    }
    switch (const auto send = chart_beats_.on_beat(column->id, repeating, chart_shown()); send.kind) {
      case ChartSend::Kind::column: handle_->emit("chart-column", chart_column_json(*column)); break;
      case ChartSend::Kind::idle: handle_->emit("chart-idle", chart_idle_json(send.id)); break;
      case ChartSend::Kind::nothing: break;
    }
    if (alerts_) alerts_->on_beat(column->best_bid, column->best_ask, time_ms);

    const bool depth_changed = state_->depth_changed.exchange(false);
    // Records refused without touching the book still change the counts the page shows.
    const bool flow_shown = flow_changed && state_->settings.lock()->order_flow.any_column();
    if (!depth_changed && !pending_publish_ && !flow_shown && refused_now(*state_) == last_refused_) return;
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
  std::int64_t last_cvd_ = 0;  // as the last "cvd-update" told the page (a new connection's page starts at 0)
  // The rows the last slice changed, and where among them the book was cleared; kept for their capacity.
  std::vector<orderflow::RowChange> changes_;
  std::vector<std::size_t> clears_;
};

// The relay client has gone: the connection has ended.
void stream_ended(AppHandle& handle, AppState& state, DepthBeats& beats) {
  beats.logger()->info("WS depth stream ended");
  beats.flush_chart();
  state.connected.set(false);
  emit_event(handle, "connection-status", connection_status_payload(false, state.symbol.get(), state.ibkr_rows.get()));
  handle.end_beat();
}

// Cancelled: the beats since the last notice go to the page before the end.
void depth_task_stopped(const boost::system::system_error& stopped, DepthBeats& beats) {
  if (stopped.code() == boost::asio::error::operation_aborted) {
    beats.logger()->info("WS depth background task shutting down");
    beats.flush_chart();
  }
}

}  // namespace

boost::asio::awaitable<void> ws_depth_background(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state,
                                                 runtime::Receiver<DepthUpdate> depth_rx,
                                                 std::shared_ptr<AlertMonitor> alerts) {
  DepthBeats beats(handle, state, std::move(alerts));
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
      stream_ended(*handle, *state, beats);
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
      beats.beat(state->clock.unix_ms());
      handle->end_beat();
      continue;
    }

    // The task is stopped by cancelling it, which ends this wait.
    try {
      co_await waker.wait(beat_due);
    } catch (const boost::system::system_error& stopped) {
      depth_task_stopped(stopped, beats);
      throw;
    }
  }
}

boost::asio::awaitable<void> ws_depth_replay_background(std::shared_ptr<AppHandle> handle,
                                                        std::shared_ptr<AppState> state,
                                                        runtime::Receiver<DepthUpdate> depth_rx,
                                                        std::shared_ptr<AlertMonitor> alerts,
                                                        std::shared_ptr<replay::BeatGate> gate) {
  DepthBeats beats(handle, state, std::move(alerts));
  runtime::Waker waker(co_await boost::asio::this_coro::executor);
  depth_rx.set_notifier(waker.notifier());
  depth_rx.set_wake_level(depth_queue_capacity / 2);
  gate->wake_depth(waker.notifier());
  std::deque<DepthUpdate> batch;
  std::int64_t last_beat = replay::BeatGate::none;
  for (;;) {
    // The opened moment first: every record before it is in the queue by then.
    const std::int64_t opened = gate->opened();
    if (depth_rx.try_receive_all(batch) == runtime::ReceiveStatus::closed && batch.empty()) {
      stream_ended(*handle, *state, beats);
      co_return;
    }
    if (!batch.empty()) beats.apply(batch, true);
    if (opened != replay::BeatGate::none && opened != last_beat) {
      last_beat = opened;
      beats.beat(opened / 1000);
      handle->end_beat();
      gate->beaten(opened);
      continue;
    }
    try {
      co_await waker.wait();
    } catch (const boost::system::system_error& stopped) {
      depth_task_stopped(stopped, beats);
      throw;
    }
  }
}

}  // namespace quillmark::app
