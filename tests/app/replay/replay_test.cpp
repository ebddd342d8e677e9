// A replay through the real publisher: a loopback session journaled in three stretches, each book held a while,
// then played back and sought into; at each moment sought the page gets the ladder the live session published
// then, the chart's history up to it, the relay's health on the replay's clock, and nothing is journaled again.

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/alerts/alert_commands.hpp"
#include "app/connection/connect.hpp"
#include "app/journal/journal_format.hpp"
#include "app/journal/journal_writer.hpp"
#include "app/replay/replay_commands.hpp"
#include "tests/app/support/app_fixture.hpp"

namespace quillmark::test {
namespace {

namespace fs = std::filesystem;
using app::journal::RecordKind;

// What a ladder shows, apart from the counters a replay from a snapshot counts afresh and the volume figures (a
// publish carries those the volume task had stored by then, live as in a replay).
nlohmann::ordered_json ladder_of(const nlohmann::ordered_json& update) {
  return {{"bids", update["bids"]},
          {"asks", update["asks"]},
          {"best_bid", update["best_bid"]},
          {"best_ask", update["best_ask"]}};
}

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class Replay : public AppTest {
 protected:
  // The receive times of the journal's relay frames, in order.
  std::vector<std::int64_t> frame_times(const fs::path& file) {
    auto reader = app::journal::JournalReader::open(file);
    EXPECT_TRUE(reader.has_value());
    std::vector<std::int64_t> times;
    for (std::size_t i = 0; reader && i < reader->chunks().size(); ++i) {
      for (const auto& record : reader->read_chunk(i).value_or(std::vector<app::journal::Record>{})) {
        if (record.kind == RecordKind::relay_frame) times.push_back(record.time_us);
      }
    }
    return times;
  }

  // The last "depth-update" from event `from` on, once one shows `ladder`; null when none does in time.
  nlohmann::ordered_json wait_for_ladder(std::size_t from, const nlohmann::ordered_json& ladder) {
    const bool seen = handle->wait_until([&](const std::vector<Event>& events) {
      for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i].name == "depth-update" && ladder_of(events[i].payload) == ladder) return true;
      }
      return false;
    });
    return seen ? ladder : nlohmann::ordered_json();
  }

  nlohmann::ordered_json last_ladder_from(std::size_t from) {
    const auto events = handle->events();
    nlohmann::ordered_json last;
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].name == "depth-update") last = ladder_of(events[i].payload);
    }
    return last;
  }

  nlohmann::ordered_json control(const std::string& action, nlohmann::json speed = nullptr,
                                 std::optional<std::int64_t> time_ms = std::nullopt) {
    auto outcome = call(app::replay::replay_control_command(ctx, action, std::move(speed), time_ms));
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().message);
    return outcome ? outcome->json : nlohmann::ordered_json();
  }
};

TEST_F(Replay, ASoughtMomentShowsWhatTheLiveSessionPublishedThen) {
  // An alert on the session's one print, set "once": live it fires on the desktop and is disabled.
  app::Alert large;
  large.kind = app::AlertKind::large_print;
  large.repeat = app::AlertRepeat::once;
  large.min_size = 100;
  ASSERT_TRUE(call(app::add_alert_command(ctx, "ABAT", large)).has_value());
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  // Three books, each held 600 ms: a seek 300 ms after a stretch's frames lands in it.
  const std::vector<std::vector<std::string>> stretches = {
      {R"({"type":"snapshot","bids":[{"position":0,"price":4.49,"size":300,"exchange":"ARCA"}],"asks":[{"position":0,"price":4.51,"size":200,"exchange":"NSDQ"}]})",
       R"({"type":"rt_volume","total_volume":1000,"vwap":4.5})"},
      {depth_frame(1, 4.48, 900), R"({"type":"trade","time":"t","price":4.5,"size":100,"exchange":"NSDQ"})",
       R"({"type":"rt_volume","total_volume":1100,"vwap":4.5})"},
      {depth_frame(0, 4.49, 0, "bid", 2), depth_frame(1, 4.52, 700, "ask")},
  };
  std::vector<nlohmann::ordered_json> live;  // the ladder each stretch ended with, as published
  for (const auto& frames : stretches) {
    const std::size_t from = handle->events().size();
    relay.send_texts(0, frames);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    live.push_back(last_ladder_from(from));
    ASSERT_FALSE(live.back().is_null());
  }
  ASSERT_NE(live[0], live[1]);
  ASSERT_NE(live[1], live[2]);
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  ASSERT_EQ(handle->notices().size(), 1u);
  // Enabled again for the replay: a replay must neither notify nor disable it.
  large.id = state->settings.lock()->alerts.of("ABAT").front().id;
  ASSERT_TRUE(call(app::update_alert_command(ctx, "ABAT", large)).has_value());

  const fs::path file =
      app::journal::journal_file(journal_home / "quillmark" / "journal", "ABAT", app::journal::new_york_day(now_us()));
  const auto times = frame_times(file);
  ASSERT_EQ(times.size(), 7u);
  const std::int64_t stretch_at[] = {times[0], times[2], times[5]};
  const auto bytes_before = fs::file_size(file);

  auto started = call(app::replay::start_replay_command(ctx, "abat", std::nullopt));
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(started->json["symbol"], "ABAT");
  control("pause");
  const auto too_fast = call(app::replay::replay_control_command(ctx, "speed", 40, std::nullopt));
  ASSERT_FALSE(too_fast.has_value());
  EXPECT_EQ(too_fast.error().message, "The replay's speed must be from 0.25 to 20, or \"max\".");
  EXPECT_TRUE(state->replaying.load());
  EXPECT_EQ(get_state()["replay"]["playing"], false);
  EXPECT_EQ(handle->titles().back(), "Replay ABAT " + started->json["day"].get<std::string>() + " \u2014 cvL2");

  // Each stretch sought out of order: the ladder the live session published then, and the chart up to it.
  for (const int k : {1, 0, 2}) {
    SCOPED_TRACE(k);
    const std::size_t from = handle->events().size();
    const auto status = control("seek", nullptr, (stretch_at[k] + 300'000) / 1000);
    EXPECT_EQ(status["playing"], false);
    EXPECT_EQ(wait_for_ladder(from, live[k]), live[k]);
    // Nothing more comes while paused: the last ladder is that one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(last_ladder_from(from), live[k]);
    const auto columns = state->chart.lock()->since(std::nullopt);
    ASSERT_FALSE(columns.empty());
    EXPECT_LE(columns.back()->time_ms, (stretch_at[k] + 300'000) / 1000);
    EXPECT_GE(columns.back()->time_ms, (stretch_at[k] + 300'000) / 1000 - 100);
    EXPECT_GT(columns.size(), static_cast<std::size_t>((stretch_at[k] - stretch_at[0]) / 100'000));
  }

  // A step moves one beat on and stays paused; then as fast as it goes to the end: the last ladder.
  const auto before_step = get_state()["replay"]["time"].get<std::int64_t>();
  const auto stepped = control("step");
  EXPECT_EQ(stepped["playing"], false);
  EXPECT_TRUE(handle->wait_until([&](const std::vector<Event>&) {
    return get_state()["replay"]["time"].get<std::int64_t>() == before_step + 100;
  }));
  const std::size_t from = handle->events().size();
  control("speed", "max");
  control("play");
  EXPECT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].name == "replay-status" && events[i].payload["ended"] == true) return true;
    }
    return false;
  }));
  EXPECT_EQ(last_ladder_from(from), live[2]);
  EXPECT_EQ(get_state()["feeds"]["relay"]["state"], "live");

  // The alert fired in the replay (each seek played the print again): in the log and to the page, marked, never on
  // the desktop, and still enabled.
  EXPECT_EQ(handle->notices().size(), 1u);
  {
    const auto log = *state->alert_log.lock();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const app::AlertLogEntry& e) { return e.replayed; }));
  }
  const auto alerts = handle->events("alert");
  EXPECT_TRUE(std::any_of(alerts.begin(), alerts.end(), [](const Event& e) { return e.payload.contains("replayed"); }));
  EXPECT_TRUE(state->settings.lock()->alerts.of("ABAT").front().enabled);

  // Nothing of the replay went to the journal; the live feed ends it.
  EXPECT_EQ(fs::file_size(file), bytes_before);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 15)).has_value());
  EXPECT_FALSE(state->replaying.load());
  EXPECT_TRUE(get_state()["replay"].is_null());
}

// The journal's cap removes the oldest day while it is being replayed: the replay goes on reading the file it has
// open, and seeks in it, until it ends.
TEST_F(Replay, TheCapRemovingTheDayBeingReplayedLeavesItPlaying) {
  using app::journal::Record;
  const fs::path folder = journal_home / "quillmark" / "journal";
  const fs::path file = app::journal::journal_file(folder, "ABAT", "2027-01-04");
  fs::create_directories(file.parent_path());
  // 30 s of a session: the bid's size is 100 + the second, with a snapshot every 10 s as the writer makes them.
  const std::int64_t t0 = *app::journal::new_york_time("2027-01-04", 10, 0);
  std::string bytes = app::journal::encode_file_header("ABAT", "2027-01-04");
  std::vector<Record> chunk = {{t0, RecordKind::connection_start, R"({"symbol":"ABAT"})"},
                               {t0 + 1, RecordKind::relay_session, ""}};
  L2Book book("ABAT");
  for (int second = 0; second < 30; ++second) {
    const std::int64_t at = t0 + second * 1'000'000 + 500'000;
    if (second % 10 == 0 && second > 0) {
      bytes += app::journal::encode_chunk(chunk);
      chunk = {{at - 1, RecordKind::book_snapshot, app::journal::book_snapshot_text(book)}};
    }
    DepthUpdate row;
    row.position = 0;
    row.operation = second == 0 ? DepthOperation::Insert : DepthOperation::Update;
    row.side = Side::Bid;
    row.price = 4.5;
    row.size = 100 + second;
    row.exchange = "ARCA";
    book.apply_update(row);
    chunk.push_back({at, RecordKind::relay_frame, depth_frame(0, 4.5, 100 + second, "bid", second == 0 ? 0 : 1)});
  }
  chunk.push_back({t0 + 30'000'000, RecordKind::connection_end, ""});
  bytes += app::journal::encode_chunk(chunk);
  std::ofstream(file, std::ios::binary) << bytes;

  ASSERT_TRUE(call(app::replay::start_replay_command(ctx, "abat", "2027-01-04")).has_value());
  control("pause");
  // Another day written now, the cap at nothing: the day being replayed goes.
  const fs::path today = app::journal::journal_file(folder, "ABAT", "2027-01-05");
  std::ofstream(today, std::ios::binary) << app::journal::encode_file_header("ABAT", "2027-01-05");
  app::journal::remove_oldest_days(folder, 1, today);
  ASSERT_FALSE(fs::exists(file));

  const auto bid_of = [](std::int64_t size) {
    auto venue = nlohmann::ordered_json::array({"ARCA", size});
    return nlohmann::ordered_json{
        {"price", 4.5}, {"total_size", size}, {"exchanges", nlohmann::ordered_json::array({venue})}};
  };
  for (const int second : {25, 12, 3}) {
    SCOPED_TRACE(second);
    const std::size_t from = handle->events().size();
    control("seek", nullptr, (t0 + second * 1'000'000 + 700'000) / 1000);
    const nlohmann::ordered_json ladder{{"bids", {bid_of(100 + second)}},
                                        {"asks", nlohmann::ordered_json::array()},
                                        {"best_bid", 4.5},
                                        {"best_ask", nullptr}};
    EXPECT_EQ(wait_for_ladder(from, ladder), ladder);
  }
  const std::size_t from = handle->events().size();
  control("speed", "max");
  control("play");
  const nlohmann::ordered_json last{
      {"bids", {bid_of(129)}}, {"asks", nlohmann::ordered_json::array()}, {"best_bid", 4.5}, {"best_ask", nullptr}};
  EXPECT_EQ(wait_for_ladder(from, last), last);
  EXPECT_TRUE(handle->wait_until([&](const std::vector<Event>&) { return get_state()["replay"]["ended"] == true; }));
}

TEST_F(Replay, RefusalsAreOneSentence) {
  auto none = call(app::replay::replay_control_command(ctx, "play", nullptr, std::nullopt));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "Nothing is being replayed.");
  auto missing = call(app::replay::start_replay_command(ctx, "abat", "2027-01-04"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "There is no journal of ABAT on 2027-01-04.");
  auto bad_day = call(app::replay::start_replay_command(ctx, "abat", "2027-13-04"));
  ASSERT_FALSE(bad_day.has_value());
  EXPECT_EQ(bad_day.error().message, "The replay's day must be YYYY-MM-DD, not \"2027-13-04\".");
}

}  // namespace
}  // namespace quillmark::test
