/*
 * Converts recorded frames to and from files and picks out the ones to play back. Writing puts one
 * JSON object on each line. Reading first checks the file's opening bytes to tell a viewer's
 * journal from JSON lines, and both forms end up as the same list of frames, so the selection by
 * path and symbol works alike on either.
 */
#include "tools/relay-sim/recording.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/journal/journal_format.hpp"

namespace quillmark::relay_sim {

std::string recording_line(const RecordedFrame& frame) {
  // The ordered type keeps the keys as inserted; the plain json type would sort them.
  nlohmann::ordered_json line;
  line["conn"] = frame.connection;
  line["path"] = frame.path;
  line["symbol"] = frame.symbol;
  line["t"] = frame.t;
  line["text"] = frame.text;
  // Indent -1 keeps the object on one line, and newlines inside the text are escaped, so one line
  // is one frame. Invalid UTF-8 becomes U+FFFD instead of throwing.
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

namespace {

// A viewer's journal as a recording: its connections in order, each frame timed from its connection's start; the
// relay's and the LULD feed's frames of one are two recorded connections (the simulator's own recordings hold one
// endpoint per connection).
std::vector<RecordedFrame> read_journal(const std::string& path) {
  namespace journal = app::journal;
  auto reader = journal::JournalReader::open(path);
  if (!reader) throw std::runtime_error(reader.error().message);
  std::vector<RecordedFrame> frames;
  std::uint64_t connection = 0;
  std::int64_t start_us = 0;
  for (std::size_t i = 0; i < reader->chunks().size(); ++i) {
    const auto records = reader->read_chunk(i);
    if (!records) continue;
    for (const auto& record : *records) {
      // Frames met before any start record, as when its chunk was unreadable, open connection 1
      // themselves and are timed from the first record seen.
      if (record.kind == journal::RecordKind::connection_start || connection == 0) {
        ++connection;
        start_us = record.time_us;
      }
      const bool relay = record.kind == journal::RecordKind::relay_frame;
      if (!relay && record.kind != journal::RecordKind::luld_frame) continue;
      // Journal connection 3 gives 5 for relay frames and 6 for LULD frames, so a number never
      // mixes two paths, which frames_for relies on. A frame 2,500,000 us after the start gets t =
      // 2.5.
      frames.push_back({relay ? 2 * connection - 1 : 2 * connection, relay ? "/api/ws/l2" : "/api/ws/luld",
                        reader->header().symbol, static_cast<double>(record.time_us - start_us) / 1e6, record.text});
    }
  }
  return frames;
}

bool is_journal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  // A missing file or one under eight bytes fails the read and counts as no journal;
  // read_recording then reports the missing one.
  return in && std::string_view(magic, sizeof magic) == "QMJOURNL";
}

}  // namespace

std::vector<RecordedFrame> read_recording(const std::string& path) {
  if (is_journal(path)) return read_journal(path);
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot read the recording " + path);
  }
  std::vector<RecordedFrame> frames;
  std::string line;
  // Blank lines are counted too, so an error names the line an editor shows.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) {
      continue;
    }
    try {
      const auto json = nlohmann::json::parse(line);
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
  // Matching is by connection number alone, in recording order.
  std::copy_if(recording.begin(), recording.end(), std::back_inserter(frames),
               [&](const RecordedFrame& f) { return f.connection == chosen->connection; });
  return frames;
}

}  // namespace quillmark::relay_sim
