/*
 * Converts captured frames to lines of JSON and back, and picks the frames of one connection for
 * playback. The line builder and the reader must agree on the five keys, since the reader rejects
 * a line that lacks one.
 */
#include "tools/relay-sim/recording.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace quillmark::relay_sim {

std::string recording_line(const RecordedFrame& frame) {
  nlohmann::ordered_json line;
  line["conn"] = frame.connection;
  line["path"] = frame.path;
  line["symbol"] = frame.symbol;
  line["t"] = frame.t;
  line["text"] = frame.text;
  // Indent -1 keeps the object on one line, and newlines inside the text are escaped, so a frame
  // never spans two lines. Invalid UTF-8 is replaced instead of making dump throw.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RecordingWriter::RecordingWriter(const std::string& path) : out_(path, std::ios::out | std::ios::trunc) {
  if (!out_) {
    throw std::runtime_error("cannot write the recording " + path);
  }
}

void RecordingWriter::write(const RecordedFrame& frame) {
  out_ << recording_line(frame) << '\n';
  out_.flush();
}

std::vector<RecordedFrame> read_recording(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read the recording " + path);
  }
  std::vector<RecordedFrame> frames;
  std::string line;
  // Counted in the loop header so that skipped blank lines still count and an error names the real
  // line.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) {
      continue;
    }
    try {
      const auto json = nlohmann::json::parse(line);
      // A missing key and a wrong type both throw nlohmann exceptions, so the one handler below
      // covers them along with syntax errors.
      frames.push_back({json.at("conn").get<std::uint64_t>(), json.at("path").get<std::string>(),
                        json.at("symbol").get<std::string>(), json.at("t").get<double>(),
                        json.at("text").get<std::string>()});
    } catch (const nlohmann::json::exception& error) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a recorded frame (" + error.what() + ")");
    }
  }
  return frames;
}

std::vector<RecordedFrame> frames_for(const std::vector<RecordedFrame>& recording, std::string_view path,
                                      std::string_view symbol) {
  auto chosen = std::find_if(recording.begin(), recording.end(),
                             [&](const RecordedFrame& f) { return f.path == path && f.symbol == symbol; });
  if (chosen == recording.end()) {
    chosen = std::find_if(recording.begin(), recording.end(), [&](const RecordedFrame& f) { return f.path == path; });
  }
  std::vector<RecordedFrame> frames;
  if (chosen == recording.end()) {
    return frames;
  }
  // Selects by connection, not symbol: if connections 1 and 3 both carried the symbol on this
  // path, only 1 is played, and two timelines do not mix.
  std::copy_if(recording.begin(), recording.end(), std::back_inserter(frames),
               [&](const RecordedFrame& f) { return f.connection == chosen->connection; });
  return frames;
}

}  // namespace quillmark::relay_sim
