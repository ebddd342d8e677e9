#pragma once
// Order-flow statistics over the sequence of published book pictures.

#include <boost/circular_buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "src/book.hpp"

namespace quillmark {

/// The figures of one publish, in payload order.
struct PublishMetrics {
  double pressure = 1.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
};

/// Book pressure, its z-score, cumulative imbalance and best-bid ticks of one connection.
/// Not thread-safe: the owner serialises calls.
class MetricsTracker {
 public:
  static constexpr std::size_t history_window = 20;
  static constexpr std::size_t min_z_samples = 5;
  static constexpr double neutral_pressure = 1.0;
  static constexpr double flat_deviation = 1e-9;
  static constexpr double tick_dead_band = 1e-5;

  /// A tracker with empty histories, no last best bid and a cumulative delta of 0.
  MetricsTracker();

  /// Records one publish of the given levels and best bid; returns the figures after it.
  PublishMetrics record_publish(std::span<const AggregatedLevel> bids, std::span<const AggregatedLevel> asks,
                                std::optional<double> best_bid);

  /// Pressures of the last publishes, oldest first (at most `history_window`).
  [[nodiscard]] const boost::circular_buffer<double>& pressure_history() const { return pressure_history_; }
  /// Recorded best-bid moves (+1 rise, −1 fall), oldest first (at most `history_window`).
  [[nodiscard]] const boost::circular_buffer<std::int8_t>& tick_history() const { return tick_history_; }
  /// The best bid of the latest publish that had one.
  [[nodiscard]] std::optional<double> last_best_bid() const { return last_best_bid_; }
  /// Running sum of the imbalance terms since creation.
  [[nodiscard]] double cumulative_delta() const { return cumulative_delta_; }

 private:
  // Fixed capacity, allocated once: a full buffer overwrites its oldest value, so appends never allocate.
  boost::circular_buffer<double> pressure_history_;
  boost::circular_buffer<std::int8_t> tick_history_;
  std::optional<double> last_best_bid_;
  double cumulative_delta_ = 0.0;
};

}  // namespace quillmark
