#pragma once
// Faults on demand for one connection: close after N frames, stall after N frames (stop sending,
// keep the socket open), and garbage frames mixed into the stream at a given ratio.

#include <cstdint>
#include <string>

#include "tools/relay-sim/market.hpp"

namespace quillmark::relay_sim {

/// Which faults a connection shows.
struct FaultSettings {
  std::uint64_t close_after = 0;  ///< frames after which the connection is closed; 0 for never
  std::uint64_t stall_after = 0;  ///< frames after which nothing more is sent; 0 for never
  double garbage_ratio = 0.0;     ///< share of all frames sent that are garbage, in [0, 1)
};

/// A frame no client should act on: text that is not JSON, JSON that is not a known message,
/// a known message with a member missing or of the wrong type, or a binary frame.
struct GarbageFrame {
  std::string data;
  bool binary = false;
};

/// What happens to the next frame.
enum class FrameFate : std::uint8_t { Send, Close, Stall };

/// The fault schedule of one connection. Decides, frame by frame, whether to send, close or stall,
/// and which garbage goes out before each real frame. Counts every frame sent, garbage included.
class FaultPlan {
 public:
  /// The plan for `settings`, with garbage drawn from a source seeded by `seed`.
  FaultPlan(const FaultSettings& settings, std::uint64_t seed) : settings_(settings), rng_(seed) {}

  /// The fate of the next frame; call before sending each frame, then sent() once it went out.
  [[nodiscard]] FrameFate fate() const;
  /// Counts one frame sent.
  void sent() { ++frames_; }
  /// Whether a garbage frame goes out before the next real one; ask again until it says no.
  bool garbage_next() { return settings_.garbage_ratio > 0.0 && rng_.chance(settings_.garbage_ratio); }
  /// One garbage frame.
  GarbageFrame garbage();
  /// Frames sent so far.
  [[nodiscard]] std::uint64_t frames() const { return frames_; }

 private:
  FaultSettings settings_;
  Rng rng_;
  std::uint64_t frames_ = 0;
};

}  // namespace quillmark::relay_sim
