#pragma once
// Which of the chart's beats go to the page while the chart is shown. Every beat is kept in the history; a beat
// that repeats the one before it (the same levels, best prices, VWAP and band, and no prints) is not sent. The
// page draws such beats as the column before them once it hears that time has moved on: a "chart-idle"
// {"id": N} (the beats up to N repeat the last column sent) at most once every `idle_every` beats, and once
// more when the connection's depth ends, so a quiet feed costs the page one small event a second, not ten.

#include <cstdint>
#include <string>

#include "app/chart/chart_history.hpp"

namespace quillmark::app {

/// Whether `now` shows nothing that `before` does not: the same levels, best prices, VWAP and band, no prints.
[[nodiscard]] bool repeats(const ChartColumn& before, const ChartColumn& now);

/// What one beat sends to the page.
struct ChartSend {
  enum class Kind { nothing, column, idle };
  Kind kind = Kind::nothing;
  std::uint64_t id = 0;  ///< the column's id, or the newest beat an idle notice covers

  bool operator==(const ChartSend&) const = default;
};

/// Decides, beat by beat, between sending the column, an idle notice, or nothing. One per connection.
class ChartBeatSender {
 public:
  static constexpr std::uint64_t default_idle_every = 10;  ///< beats between idle notices: a second at 100 ms

  explicit ChartBeatSender(std::uint64_t idle_every = default_idle_every) : idle_every_(idle_every) {}

  /// Beat `id`, which `repeating` the beat before it or not, with the chart `shown` or not.
  ChartSend on_beat(std::uint64_t id, bool repeating, bool shown);

  /// The connection's depth has ended: an idle notice for the repeating beats not yet told, if the chart is shown.
  ChartSend flush(bool shown);

 private:
  std::uint64_t idle_every_;
  std::uint64_t told_ = 0;    // the newest beat the page has heard of (or fetches itself, while hidden)
  std::uint64_t newest_ = 0;  // the newest beat
};

/// The "chart-idle" payload: {"id":N}.
[[nodiscard]] std::string chart_idle_json(std::uint64_t id);

}  // namespace quillmark::app
