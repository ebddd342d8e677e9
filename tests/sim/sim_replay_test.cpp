// Record and replay: a service relaying another one (the upstream here is a simulator too) passes
// every frame on unchanged and records it; playing the recording back reproduces the frames in order.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/sim/sim_support.hpp"
#include "app/journal/journal_format.hpp"
#include "tools/relay-sim/recording.hpp"

namespace quillmark::relay_sim {
namespace {

using namespace sim_testing;

std::vector<std::string> texts(const std::vector<ProbeFrame>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.kind, ProbeFrame::Kind::Text);
    out.push_back(frame.data);
  }
  return out;
}

TEST(SimReplay, RecordingThenReplayingReproducesTheFramesInOrder) {
  struct Case {
    std::string path;
    std::size_t frames;
  };
  for (const Case& c : {Case{"/api/ws/l2", 400}, Case{"/api/ws/luld", 12}}) {
    SCOPED_TRACE(c.path);
    const auto file = (std::filesystem::temp_directory_path() /
                       ("quillmark-sim-replay-test-" + std::to_string(::getpid()) + ".jsonl"))
                          .string();
    RunningSim upstream(fast_options());

    // What the upstream sends to a direct subscriber.
    std::vector<std::string> direct;
    {
      auto client = subscribed(upstream.port(), c.path, "ABAT");
      direct = texts(read_frames(*client, c.frames));
    }

    // The same through a recording relay.
    std::vector<std::string> relayed;
    {
      ServerOptions recorder_options;
      recorder_options.port = 0;
      recorder_options.upstream = "ws://127.0.0.1:" + std::to_string(upstream.port());
      recorder_options.record_path = file;
      RunningSim recorder(recorder_options);
      auto client = subscribed(recorder.port(), c.path, "ABAT");
      relayed = texts(read_frames(*client, c.frames));
      client->close();
    }
    EXPECT_EQ(relayed, direct) << "relaying must not change a frame";

    const auto recording = read_recording(file);
    ASSERT_GE(recording.size(), c.frames);
    double previous = 0.0;
    for (std::size_t i = 0; i < recording.size(); ++i) {
      EXPECT_EQ(recording[i].connection, 1u);
      EXPECT_EQ(recording[i].path, c.path);
      EXPECT_EQ(recording[i].symbol, "ABAT");
      EXPECT_GE(recording[i].t, previous) << "arrival times go forward";
      previous = recording[i].t;
      if (i < c.frames) {
        EXPECT_EQ(recording[i].text, relayed[i]) << i;
      }
    }

    // Played back, to the recorded symbol and to any other.
    ServerOptions player_options;
    player_options.port = 0;
    player_options.replay_path = file;
    player_options.speed = 50.0;
    RunningSim player(player_options);
    for (const char* symbol : {"ABAT", "ZZZZ"}) {
      auto client = subscribed(player.port(), c.path, symbol);
      const auto replayed = texts(read_frames(*client, recording.size()));
      for (std::size_t i = 0; i < replayed.size(); ++i) {
        ASSERT_EQ(replayed[i], recording[i].text) << symbol << " frame " << i;
      }
      // The recording has run out: the connection stays open and quiet.
      EXPECT_EQ(client->read(std::chrono::milliseconds(300)).kind, ProbeFrame::Kind::Timeout);
    }
    std::filesystem::remove(file);
  }
}

// A viewer's journal plays like a recording: each connection of it is one for each feed, its frames timed from the
// connection's start; what is not a frame (the snapshots the viewer made, the sessions) is not played, and a chunk
// cut short by a crash costs only itself.
TEST(SimReplay, AViewersJournalPlaysLikeARecording) {
  namespace journal = app::journal;
  const auto file = (std::filesystem::temp_directory_path() /
                     ("quillmark-sim-replay-journal-test-" + std::to_string(::getpid()) + ".qmj"))
                        .string();
  constexpr std::int64_t t0 = 1'799'074'800'000'000;
  const std::vector<journal::Record> first = {
      {t0, journal::RecordKind::connection_start, R"({"symbol":"ABAT"})"},
      {t0 + 1, journal::RecordKind::relay_session, ""},
      {t0 + 1000, journal::RecordKind::relay_frame, R"({"type":"snapshot","bids":[],"asks":[]})"},
      {t0 + 2000, journal::RecordKind::luld_frame, R"({"type":"Luld","data":{"symbol":"ABAT"}})"},
      {t0 + 250'000, journal::RecordKind::relay_frame, "{not json, kept as it came"}};
  const std::vector<journal::Record> second = {
      {t0 + 9'000'000, journal::RecordKind::book_snapshot, R"({"type":"snapshot","bids":[],"asks":[]})"},
      {t0 + 9'000'001, journal::RecordKind::connection_end, ""},
      {t0 + 60'000'000, journal::RecordKind::connection_start, R"({"symbol":"ABAT"})"},
      {t0 + 60'500'000, journal::RecordKind::relay_frame, R"({"type":"Ping"})"}};
  const std::string damaged = journal::encode_chunk({{t0 + 30'000'000, journal::RecordKind::relay_frame, "lost"}});
  std::ofstream(file, std::ios::binary) << journal::encode_file_header("ABAT", "2027-01-04")
                                        << journal::encode_chunk(first) << damaged.substr(0, 45)
                                        << journal::encode_chunk(second);
  const auto recording = read_recording(file);
  EXPECT_EQ(recording, (std::vector<RecordedFrame>{
                           {1, "/api/ws/l2", "ABAT", 0.001, R"({"type":"snapshot","bids":[],"asks":[]})"},
                           {2, "/api/ws/luld", "ABAT", 0.002, R"({"type":"Luld","data":{"symbol":"ABAT"}})"},
                           {1, "/api/ws/l2", "ABAT", 0.25, "{not json, kept as it came"},
                           {3, "/api/ws/l2", "ABAT", 0.5, R"({"type":"Ping"})"},
                       }));

  ServerOptions player_options;
  player_options.port = 0;
  player_options.replay_path = file;
  player_options.speed = 50.0;
  RunningSim player(player_options);
  auto client = subscribed(player.port(), "/api/ws/l2", "ABAT");
  EXPECT_EQ(texts(read_frames(*client, 2)),
            (std::vector<std::string>{R"({"type":"snapshot","bids":[],"asks":[]})", "{not json, kept as it came"}));

  // One from a newer version is refused with its reason.
  std::string newer = journal::encode_file_header("ABAT", "2027-01-04");
  newer[8] = 3;
  std::ofstream(file, std::ios::binary | std::ios::trunc) << newer;
  try {
    (void)read_recording(file);
    ADD_FAILURE() << "a journal from a newer version should be refused";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), file +
                                             " was written by a newer version of Quillmark (journal format 3; this "
                                             "version reads up to 2)");
  }
  std::filesystem::remove(file);
}

TEST(SimReplay, UnreachableUpstreamClosesTheClientSoItRetries) {
  ServerOptions options;
  options.port = 0;
  {
    RunningSim placeholder(fast_options());  // a port that is free once this ends
    options.upstream = "ws://127.0.0.1:" + std::to_string(placeholder.port());
  }
  RunningSim relay(options);
  auto client = subscribed(relay.port(), "/api/ws/l2", "ABAT");
  EXPECT_EQ(client->read(std::chrono::seconds(5)).kind, ProbeFrame::Kind::Closed);
}

}  // namespace
}  // namespace quillmark::relay_sim
