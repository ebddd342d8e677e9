/*
 * Compares neighbouring columns and answers each beat with a column, an idle notice or nothing;
 * told_ trails newest_ by the beats still owed to the page.
 */
#include "app/chart/chart_beats.hpp"

#include "app/detail/json_text.hpp"

namespace quillmark::app {

bool repeats(const ChartColumn& before, const ChartColumn& now) {
  // Prints, flow, a reset or a gap belong to their own beat, so one in `now` rules out a repeat
  // whatever `before` held.
  return now.prints.empty() && now.bids == before.bids && now.asks == before.asks && now.best_bid == before.best_bid &&
         now.best_ask == before.best_ask && now.vwap == before.vwap && now.band == before.band && now.flow.empty() &&
         now.cvd == before.cvd && !now.cvd_reset && now.gap_ms == 0;
}

ChartSend ChartBeatSender::on_beat(std::uint64_t id, bool repeating, bool shown) {
  newest_ = id;
  if (!shown) {
    // A hidden chart is sent nothing; showing it fetches the history up to here.
    told_ = id;
    return {};
  }
  if (!repeating) {
    told_ = id;
    return {ChartSend::Kind::column, id};
  }
  // With idle_every_ 10 and column 40 sent, repeating beats 41 to 49 send nothing and 50 sends the
  // notice. Ids must not fall: the subtraction is unsigned.
  if (id - told_ >= idle_every_) {
    told_ = id;
    return {ChartSend::Kind::idle, id};
  }
  return {};
}

ChartSend ChartBeatSender::flush(bool shown) {
  // Equal ids mean nothing is owed, so a second flush sends nothing.
  if (!shown || newest_ <= told_) return {};
  told_ = newest_;
  return {ChartSend::Kind::idle, newest_};
}

std::string chart_idle_json(std::uint64_t id) {
  std::string out = "{\"id\":";
  append_integer(out, id);
  out += '}';
  return out;
}

}  // namespace quillmark::app
