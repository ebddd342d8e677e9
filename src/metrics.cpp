#include "src/metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmark {
namespace {

std::int64_t total_size(std::span<const AggregatedLevel> levels) {
  std::int64_t total = 0;
  for (const AggregatedLevel& level : levels) total = saturating_add(total, level.total_size);
  return total;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::uint32_t count_ticks(const boost::circular_buffer<std::int8_t>& ticks, std::int8_t direction) {
  return static_cast<std::uint32_t>(std::count(ticks.begin(), ticks.end(), direction));
}

}  // namespace

MetricsTracker::MetricsTracker() : pressure_history_(history_window), tick_history_(history_window) {}

PublishMetrics MetricsTracker::record_publish(std::span<const AggregatedLevel> bids,
                                              std::span<const AggregatedLevel> asks, std::optional<double> best_bid) {
  PublishMetrics out;

  // Pressure over the published levels only; a side with no positive ask total never divides.
  const std::int64_t bid_total = total_size(bids);
  const std::int64_t ask_total = total_size(asks);
  out.pressure = ask_total > 0 ? static_cast<double>(bid_total) / static_cast<double>(ask_total) : neutral_pressure;
  pressure_history_.push_back(out.pressure);

  // Population z-score of this pressure against the window, once there are enough samples.
  const std::size_t n = pressure_history_.size();
  if (n >= min_z_samples) {
    double sum = 0.0;
    for (const double value : pressure_history_) sum += value;
    const double mean = sum / static_cast<double>(n);
    double squares = 0.0;
    for (const double value : pressure_history_) squares += (value - mean) * (value - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(n));
    out.pressure_z = deviation > flat_deviation ? (out.pressure - mean) / deviation : 0.0;
  }

  // Imbalance term in [-1, 1] for ordinary sizes; nothing when both sides are empty.
  const std::int64_t both = saturating_add(bid_total, ask_total);
  if (both > 0) {
    const double difference = static_cast<double>(saturating_sub(bid_total, ask_total));
    cumulative_delta_ += difference / static_cast<double>(both);
  }
  out.cumulative_delta = cumulative_delta_;

  // Best-bid moves beyond the dead band; a publish without a best bid leaves the ticks alone.
  if (best_bid) {
    if (last_best_bid_) {
      if (*best_bid > *last_best_bid_ + tick_dead_band) {
        tick_history_.push_back(1);
      } else if (*last_best_bid_ - tick_dead_band > *best_bid) {
        tick_history_.push_back(-1);
      }
    }
    last_best_bid_ = best_bid;
  }

  out.upticks = count_ticks(tick_history_, 1);
  out.downticks = count_ticks(tick_history_, -1);
  return out;
}

}  // namespace quillmark
