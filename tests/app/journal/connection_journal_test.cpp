// A connection's journal through the real connection: loopback relay and LULD servers, the relay client, the
// feed tasks, the settings dialog's switch. What the feeds sent is in the day's file exactly, the key never is.

#include <cstdlib>

#include <gtest/gtest.h>

#include "app/connection/connect.hpp"
#include "app/journal/journal_format.hpp"
#include "app/connection/luld.hpp"
#include "src/ws_protocol.hpp"
#include "tests/app/support/app_fixture.hpp"
#include "tests/app/journal/journal_fixture.hpp"

namespace quillmark::test {
namespace {

namespace fs = std::filesystem;
using app::journal::Record;
using app::journal::RecordKind;

// Each test gets its own journal folder through XDG_DATA_HOME. The tests drive the app with
// commands and the loopback servers, wait for events to know that a step has taken effect, and
// then read the day's file back with the journal's own reader.
class ConnectionJournal : public AppTest {
 protected:
  void SetUp() override {
    // The base is set up first and the variable changed after it, so the temporary folder is the
    // one in force when the test body connects.
    AppTest::SetUp();
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  }
  void TearDown() override {
    // The base is torn down while the variable still names the temporary folder. The folder itself
    // goes later, with the fixture object.
    AppTest::TearDown();
    ::setenv("XDG_DATA_HOME", journal_home.c_str(), 1);
  }

  // The day is worked out from the clock at each call, in microseconds since the epoch, the unit
  // `new_york_day` takes.
  fs::path today_file(const std::string& symbol) const {
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return app::journal::journal_file(data.path() / "quillmark" / "journal", symbol, app::journal::new_york_day(now));
  }

  // Returns an empty list when the file does not open. gtest's ASSERT macros need a void function,
  // so the failure is recorded with EXPECT and callers check for emptiness themselves.
  std::vector<Record> records(const std::string& symbol) const {
    auto reader = app::journal::JournalReader::open(today_file(symbol));
    EXPECT_TRUE(reader) << (reader ? "" : reader.error().message);
    std::vector<Record> all;
    if (!reader) return all;
    for (std::size_t i = 0; i < reader->chunks().size(); ++i) {
      if (auto chunk = reader->read_chunk(i)) all.insert(all.end(), chunk->begin(), chunk->end());
    }
    // The loop above passes over a chunk that does not read; this count makes such a loss fail the
    // test.
    EXPECT_EQ(reader->damaged_stretches(), 0u);
    return all;
  }

  // The start record's text is blanked because it is JSON holding the relay's URL, checked
  // separately. Other texts are kept, so comparing a session or end record with "" also proves
  // that it carries none.
  static std::vector<std::pair<RecordKind, std::string>> kinds_and_texts(const std::vector<Record>& records) {
    std::vector<std::pair<RecordKind, std::string>> out;
    for (const auto& r : records) out.emplace_back(r.kind, r.kind == RecordKind::connection_start ? "" : r.text);
    return out;
  }

  // `count` starts at 1 and picks that status in order of arrival: `status_is(2, false)` looks at
  // `statuses[1]`, whatever came after it. The size test must come first, as it guards the index.
  bool status_is(std::size_t count, bool journaling) {
    return handle->wait_until([&](const std::vector<Event>& events) {
      std::vector<const Event*> statuses;
      for (const auto& e : events) {
        if (e.name == "journal-status") statuses.push_back(&e);
      }
      return statuses.size() >= count && statuses[count - 1]->payload["journaling"] == journaling;
    });
  }

  // Whether a "depth-update" has come with `count` updates applied.
  bool updated_to(std::uint64_t count) {
    return handle->wait_until([&](const std::vector<Event>& events) {
      return std::any_of(events.begin(), events.end(), [&](const Event& e) {
        return e.name == "depth-update" && e.payload["update_count"] == count;
      });
    });
  }

  TempDir data;
};

TEST_F(ConnectionJournal, EveryFrameOfBothFeedsAndEachSessionIsInTheDaysFileAndTheKeyIsNot) {
  // The key is set before connecting because it becomes part of the relay's URL, as the check of
  // `start["url"]` shows.
  state->settings.lock()->api_key = "s3cret";
  state->luld_enabled.set(true);
  ASSERT_TRUE(call(app::connect_command(ctx, "abat", 10)).has_value());
  // Nothing is sent until each server has had a text on its connection 0, so a client is there to
  // receive the frames.
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  ASSERT_TRUE(luld.wait_for_texts(0, 1));
  // The broken JSON and the ping belong here: the journal has to keep a frame as it came, whether
  // or not the app can use it.
  const std::vector<std::string> first = {
      R"({"type":"snapshot","bids":[{"position":0,"price":10,"size":100}],"asks":[]})", depth_frame(1, 9.99, 300),
      R"({"type":"trade","time":"10:00:01","price":10,"size":50})", "{not json", R"({"type":"Ping"})"};
  relay.send_texts(0, first);
  const std::string band = R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":11,"limit_down":9}})";
  luld.send_text(0, band);
  // Without these two waits the link could be dropped before the band and the trade were handled.
  ASSERT_TRUE(handle->wait_for("luld-update", 1));
  ASSERT_TRUE(handle->wait_for("trade-update", 1));
  // A second session: the relay drops the link, the client comes back.
  relay.drop(0);
  // The returning client is a new connection to the relay, hence index 1.
  ASSERT_TRUE(relay.wait_for_texts(1, 1));
  relay.send_text(1, depth_frame(0, 10.01, 200, "ask"));
  // The first snapshot has no asks, so a best ask of 10.01 can come from the second session's
  // frame alone.
  ASSERT_TRUE(handle->wait_until([&](const std::vector<Event>& events) {
    return std::any_of(events.begin(), events.end(),
                       [](const Event& e) { return e.name == "depth-update" && e.payload["best_ask"] == 10.01; });
  }));
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());

  const auto all = records("ABAT");
  ASSERT_FALSE(all.empty());
  // The LULD frame lands where it arrived; the relay's records keep their order around it.
  std::vector<std::pair<RecordKind, std::string>> relay_side;
  std::vector<std::string> luld_side;
  for (const auto& [kind, text] : kinds_and_texts(all)) {
    if (kind == RecordKind::luld_frame) {
      luld_side.push_back(text);
    } else {
      relay_side.emplace_back(kind, text);
    }
  }
  // Ten records in all: start, session, five frames, session, one frame, end. The reconnect adds a
  // session record but no second start.
  std::vector<std::pair<RecordKind, std::string>> expected = {{RecordKind::connection_start, ""},
                                                              {RecordKind::relay_session, ""}};
  for (const auto& f : first) expected.emplace_back(RecordKind::relay_frame, f);
  expected.emplace_back(RecordKind::relay_session, "");
  expected.emplace_back(RecordKind::relay_frame, depth_frame(0, 10.01, 200, "ask"));
  expected.emplace_back(RecordKind::connection_end, "");
  EXPECT_EQ(relay_side, expected);
  EXPECT_EQ(luld_side, std::vector<std::string>{band});
  const auto start = nlohmann::json::parse(all.front().text);
  EXPECT_EQ(start["symbol"], "ABAT");
  EXPECT_EQ(start["url"], mask_url_secrets(relay.url() + "?api_key=s3cret"));
  // The line above would also pass if masking changed nothing; this one rules that out.
  EXPECT_NE(start["url"], relay.url() + "?api_key=s3cret");
  // Decoded texts are searched because the chunks in the file are compressed, where a plain search
  // could miss the key.
  for (const auto& r : all) EXPECT_EQ(r.text.find("s3cret"), std::string::npos);
  // Receive times rise with the frames.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i].time_us, all[i - 1].time_us);

  ASSERT_TRUE(status_is(1, true));
  EXPECT_EQ(handle->events("journal-status").front().payload["file"], today_file("ABAT").string());
}

TEST_F(ConnectionJournal, TheSettingsSwitchStopsAndStartsItWithoutReconnecting) {
  ASSERT_TRUE(call(app::connect_command(ctx, "MSFT", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  ASSERT_TRUE(status_is(1, true));
  relay.send_text(0, depth_frame(0, 10.0, 100));
  ASSERT_TRUE(handle->wait_for("depth-update", 1));

  // Both URLs are passed again with each save, so that the journal switch is the setting under
  // test.
  const auto save = [&](bool journal) {
    app::DisplayChanges changes;
    changes.journal_enabled = journal;
    return call(app::save_settings_command(ctx, relay.url(), "", luld.url("/api/ws/luld"), changes));
  };
  ASSERT_TRUE(save(false).has_value());
  // The next frame must wait for this status, or it could still arrive while journaling is on.
  ASSERT_TRUE(status_is(2, false));
  const auto off = handle->events("journal-status")[1].payload;
  EXPECT_EQ(off["reason"], "journaling was switched off in the settings");
  EXPECT_EQ(off["failure"], false);
  EXPECT_EQ(get_state()["journal"], off);
  EXPECT_FALSE(state->settings.get().journal.enabled);
  relay.send_text(0, depth_frame(1, 9.99, 200));  // not journaled
  // The count reaching 2 shows that the feed still runs with the journal off. It also keeps the
  // 9.99 frame from being handled after the switch is back on.
  ASSERT_TRUE(updated_to(2));

  ASSERT_TRUE(save(true).has_value());
  ASSERT_TRUE(status_is(3, true));
  relay.send_text(0, depth_frame(2, 9.98, 300));
  ASSERT_TRUE(updated_to(3));
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  EXPECT_EQ(relay.connection_count(), 1u) << "the switch never reconnects";

  std::vector<std::string> frames;
  for (const auto& r : records("MSFT")) {
    // Other kinds of record that stopping and starting may write are left out. Both stretches are
    // read from the same day's file, and the 9.99 frame between them must be missing.
    if (r.kind == RecordKind::relay_frame) frames.push_back(r.text);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{depth_frame(0, 10.0, 100), depth_frame(2, 9.98, 300)}));
}

TEST_F(ConnectionJournal, SwitchedOffNothingIsWritten) {
  state->settings.lock()->journal.enabled = false;
  ASSERT_TRUE(call(app::connect_command(ctx, "AMD", 10)).has_value());
  ASSERT_TRUE(relay.wait_for_texts(0, 1));
  relay.send_text(0, depth_frame(0, 10.0, 100));
  // The frame has been handled by now, so a missing file means it was not journaled, not that
  // nothing came.
  ASSERT_TRUE(handle->wait_for("depth-update", 1));
  ASSERT_TRUE(call(app::disconnect_command(ctx)).has_value());
  EXPECT_FALSE(fs::exists(today_file("AMD")));
  // A status is sent even when journaling never began, and being switched off does not count as a
  // failure.
  ASSERT_TRUE(status_is(1, false));
  EXPECT_EQ(handle->events("journal-status")[0].payload["failure"], false);
}

}  // namespace
}  // namespace quillmark::test
