#pragma once
// The large-print rule: whether a print is large, against a fixed size or the 95th percentile of the prints before
// it, and the "large-print" payload that says so.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmark::app {

/// Where the size a print must reach to be large comes from.
enum class LargePrintBasis {
  learning,  ///< fewer than `LargePrintWindow::min_prints` prints known and no fixed size: nothing is large
  p95,       ///< the 95th percentile of the known sizes
  fixed,     ///< the fixed size the user set
};

/// Whether one print is large, and the rule that said so.
struct LargePrintVerdict {
  bool large = false;
  std::optional<std::int64_t> threshold;  ///< a print of at least this size is large; none while learning
  LargePrintBasis basis = LargePrintBasis::learning;
  std::size_t prints = 0;  ///< how many earlier sizes the print was judged against (at most `capacity`)

  bool operator==(const LargePrintVerdict&) const = default;
};

/// The sizes of the last 500 prints of one connection, and the rule that marks a print as large. Each print is
/// judged against the sizes of the prints before it, then its own size joins them. It is large when its size is
/// at or above the fixed size, if the user set one; otherwise, once at least 50 sizes are known, at or above
/// their 95th percentile by the nearest-rank method: of the n known sizes in ascending order, the one at rank
/// ceil(0.95 n) counting from 1 (so at least 95 % of the sizes are at or below it); with fewer, nothing is
/// large. Not thread-safe; owned by one task.
class LargePrintWindow {
 public:
  static constexpr std::size_t capacity = 500;   ///< sizes kept; the oldest goes when a new one comes
  static constexpr std::size_t min_prints = 50;  ///< sizes needed before the percentile applies

  /// Judges one print by the rule in force (`fixed_size` when the user set one, else the percentile), then adds
  /// its size, forgetting the oldest beyond `capacity`.
  LargePrintVerdict add(std::int64_t size, std::optional<std::int64_t> fixed_size);

  /// The 95th percentile of the known sizes (nearest rank); none while fewer than `min_prints` are known.
  [[nodiscard]] std::optional<std::int64_t> p95() const;

  [[nodiscard]] std::size_t size() const { return arrival_.size(); }

 private:
  std::deque<std::int64_t> arrival_;  // the known sizes, oldest first
  std::vector<std::int64_t> sorted_;  // the same sizes in ascending order
};

/// The "large-print" payload that follows each "trade-update": {"large":…,"threshold":…|null,
/// "basis":"learning"|"p95"|"fixed","prints":…}.
nlohmann::ordered_json large_print_payload(const LargePrintVerdict& verdict);

}  // namespace quillmark::app
