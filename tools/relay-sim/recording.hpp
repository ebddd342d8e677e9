#pragma once
// Recordings of a real relay: one JSON object per line for every text frame the upstream service sent,
// with its connection, endpoint path, subscribed symbol and arrival time, so it can be played back
// later with its timing.

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::relay_sim {

/// One recorded upstream frame.
struct RecordedFrame {
  std::uint64_t connection = 0;  ///< which proxied connection it arrived on, counted from 1
  std::string path;              ///< the endpoint, "/api/ws/l2" or "/api/ws/luld"
  std::string symbol;            ///< the symbol that connection subscribed to
  double t = 0.0;                ///< seconds from sending the subscription upstream to the frame's arrival
  std::string text;              ///< the frame's text exactly as received

  bool operator==(const RecordedFrame&) const = default;
};

/// One recorded frame as a line: {"conn":1,"path":"/api/ws/l2","symbol":"ABAT","t":0.0123,"text":"…"}.
[[nodiscard]] std::string recording_line(const RecordedFrame& frame);

/// Appends frames to a recording file, one line each, flushed at once so a killed recorder
/// leaves every line it wrote complete. Single-threaded.
class RecordingWriter {
 public:
  /// Opens (truncates) `path`; throws std::runtime_error when it cannot.
  explicit RecordingWriter(const std::string& path);
  /// Writes one frame.
  void write(const RecordedFrame& frame);

 private:
  std::ofstream out_;
};

/// Every frame of the recording at `path`, in file order: a recording of this simulator's (JSON lines) or a viewer's
/// journal (its relay and LULD frames, each connection of the journal a recorded connection, `t` from its start;
/// damaged stretches skipped). Throws std::runtime_error naming the file (and the line) when the file cannot be read,
/// a line is not a recorded frame, or the journal is from a newer version.
[[nodiscard]] std::vector<RecordedFrame> read_recording(const std::string& path);

/// The frames to play to a subscriber of `symbol` on `path`: those of the first recorded connection
/// on that path with that symbol, else those of the first connection on that path (so a recording
/// of one symbol can stand in for any), else none.
[[nodiscard]] std::vector<RecordedFrame> frames_for(const std::vector<RecordedFrame>& recording, std::string_view path,
                                                    std::string_view symbol);

}  // namespace quillmark::relay_sim
