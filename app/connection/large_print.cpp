/*
 * Judges each print's size against those before it, using two copies of one window: arrival order
 * decides which size is dropped, sorted order gives the percentile by index. Both copies change
 * together in add().
 */
#include "app/connection/large_print.hpp"

#include <algorithm>

namespace quillmark::app {

LargePrintVerdict LargePrintWindow::add(std::int64_t size, std::optional<std::int64_t> fixed_size) {
  // Judge this print against the sizes before it, by the rule in force.
  LargePrintVerdict verdict;
  verdict.prints = arrival_.size();
  // Sizes are still collected under a fixed size, so clearing it brings the percentile back at
  // once if enough are known.
  if (fixed_size) {
    verdict.basis = LargePrintBasis::fixed;
    verdict.threshold = fixed_size;
  } else if (auto percentile = p95()) {
    verdict.basis = LargePrintBasis::p95;
    verdict.threshold = percentile;
  }
  verdict.large = verdict.threshold && size >= *verdict.threshold;

  // Then keep the newest `capacity` sizes, in arrival order and sorted.
  if (arrival_.size() == capacity) {
    const std::int64_t oldest = arrival_.front();
    arrival_.pop_front();
    // With duplicates, lower_bound finds the first equal size and just that one is erased, so both
    // containers keep the same length.
    sorted_.erase(std::lower_bound(sorted_.begin(), sorted_.end(), oldest));
  }
  arrival_.push_back(size);
  sorted_.insert(std::upper_bound(sorted_.begin(), sorted_.end(), size), size);
  return verdict;
}

std::optional<std::int64_t> LargePrintWindow::p95() const {
  const std::size_t n = sorted_.size();
  if (n < min_prints) return std::nullopt;
  // For n = 50: (4750 + 99) / 100 = 48, which is ceil(47.5), so index 47 is read.
  const std::size_t rank = (95 * n + 99) / 100;  // ceil(0.95 n), in whole numbers
  return sorted_[rank - 1];
}

nlohmann::ordered_json large_print_payload(const LargePrintVerdict& verdict) {
  const char* basis = verdict.basis == LargePrintBasis::fixed ? "fixed"
                      : verdict.basis == LargePrintBasis::p95 ? "p95"
                                                              : "learning";
  return nlohmann::ordered_json{
      {"large", verdict.large},
      {"threshold", verdict.threshold ? nlohmann::ordered_json(*verdict.threshold) : nlohmann::ordered_json(nullptr)},
      {"basis", basis},
      {"prints", verdict.prints}};
}

}  // namespace quillmark::app
