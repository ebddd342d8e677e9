// The replay's figures: a 6.5-hour journal of a 1,000 msgs/s feed made up front, then (1) seeks into it through the
// real replay_control command, each timed until the beats up to the moment are published, and (2) a play at 20x
// through the real publisher, with the process's CPU and how far the replay falls behind its clock.
//
//   quillmark-replay [--hours 6.5] [--rate 1000] [--seeks 12] [--play-seconds 20] [--folder DIR]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include "app/app_handle.hpp"
#include "app/journal/journal_export.hpp"
#include "app/journal/journal_format.hpp"
#include "app/replay/replay_commands.hpp"
#include "app/replay/replay_session.hpp"
#include "app/state.hpp"
#include "src/runtime/runtime.hpp"
#include "src/ws_protocol.hpp"

namespace {

using namespace quillmark;
using app::journal::Record;
using app::journal::RecordKind;
namespace fs = std::filesystem;

// Counts what the page would get, and drops it.
class CountingHandle final : public app::AppHandle {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (name == "depth-update") ++updates;
    bytes += payload.size();
  }
  void set_title(std::string) override {}
  Result<> set_always_on_top(bool) override { return {}; }
  Result<> close_window() override { return {}; }
  void notify_alert(app::AlertNotice) override {}
  // Atomic because main reads the count while the replay may be emitting from the runtime's
  // threads.
  std::atomic<std::uint64_t> updates{0};
  std::atomic<std::uint64_t> bytes{0};
};

// Bridges a coroutine to the plain main thread: the task runs on the runtime's executor, its
// completion handler fills the promise, and get() blocks until then. The handler holds the promise
// by reference, so this frame has to stay alive until the value is set. Call it from outside the
// runtime's threads, since it blocks its caller.
template <class T>
T run(runtime::Runtime& rt, boost::asio::awaitable<T> task) {
  std::promise<T> done;
  auto answer = done.get_future();
  boost::asio::co_spawn(rt.executor(), std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    done.set_value(std::move(value));
  });
  return answer.get();
}

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User plus system time of the whole process, summed over its threads, so a difference of two
// readings can exceed the wall time between them and show as more than 100 % of one core.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// A day's journal: `rate` relay frames a second (nine depth records to a print, a volume figure every 50), chunks of
// one second, each tenth starting with the book's snapshot, as the writer makes them.
std::pair<std::int64_t, std::int64_t> write_day(const fs::path& file, double hours, int rate) {
  const std::int64_t start = *app::journal::new_york_time("2027-01-04", 9, 30);
  // A fraction of a second is cut off; the default 6.5 hours give 23,400 seconds and so 23,400
  // chunks.
  const std::int64_t seconds = static_cast<std::int64_t>(hours * 3600);
  std::ofstream out(file, std::ios::binary);
  out << app::journal::encode_file_header("ABAT", "2027-01-04");
  // The fixed seed makes the same journal for the same hours and rate, so runs can be compared.
  std::mt19937 random(7);
  // Follows the generated depth frames, so that the snapshots and the choice between insert and
  // update agree with what the journal has said so far.
  L2Book book("ABAT");
  simdjson::dom::parser parser;
  std::int64_t volume = 0;
  for (std::int64_t s = 0; s < seconds; ++s) {
    std::vector<Record> chunk;
    const std::int64_t second_us = start + s * 1'000'000;
    // The first second opens the connection instead of carrying a snapshot, as the book is still
    // empty then.
    if (s == 0) {
      chunk.push_back({second_us, RecordKind::connection_start, R"({"symbol":"ABAT"})"});
      chunk.push_back({second_us, RecordKind::relay_session, ""});
    } else if (s % 10 == 0) {
      chunk.push_back({second_us, RecordKind::book_snapshot, app::journal::book_snapshot_text(book)});
    }
    for (int i = 0; i < rate; ++i) {
      // Frames are spread evenly, starting 1 µs into the second so that they come after the
      // records stamped with the second itself. At 1,000 a second, frame 1 falls at +1,001 µs and
      // frame 999 at +999,001 µs, still before the next chunk.
      const std::int64_t at = second_us + (static_cast<std::int64_t>(i) * 1'000'000) / rate + 1;
      const bool bid = random() % 2 == 0;
      const int position = static_cast<int>(random() % 15);
      // The price depends only on side and position: position 3 is 4.47 on the bid and 4.54 on the
      // ask. The sides therefore never cross.
      const double price = bid ? 4.50 - 0.01 * position : 4.51 + 0.01 * position;
      std::string text;
      // Has to be tested before the print case, because 49 also ends in 9. Every 50 frames hold 45
      // depth records, 4 prints and 1 volume figure.
      if (i % 50 == 49) {
        text = fmt::format(R"({{"type":"rt_volume","total_volume":{},"vwap":4.505}})", volume);
      } else if (i % 10 == 9) {
        const std::int64_t size = 100 * (1 + random() % 20);
        // A running total over the whole day, which the next volume frame reports.
        volume += size;
        text = fmt::format(R"({{"type":"trade","time":"t","price":{},"size":{},"exchange":"NSDQ"}})", bid ? 4.50 : 4.51,
                           size);
      } else {
        // A position already in the book is sent as an update (1), a new one as an insert (0).
        // Sizes run from 100 to 5,000 and are never 0, so no row is removed and each side settles
        // at 15 rows.
        const bool known = (bid ? book.bids() : book.asks()).contains(position);
        text = fmt::format(R"({{"type":"depth","position":{},"operation":{},"side":"{}","price":{},"size":{},)"
                           R"("exchange":"ARCA"}})",
                           position, known ? 1 : 0, bid ? "bid" : "ask", price, 100 * (1 + random() % 50));
        // The book learns the row from the very text that is journalled, through the relay
        // decoder. This has to happen before the text is moved into the chunk.
        auto message = decode_relay_message(parser, text, "ABAT");
        if (auto* depth = std::get_if<DepthUpdate>(&message)) book.apply_update(std::move(*depth));
      }
      chunk.push_back({at, RecordKind::relay_frame, std::move(text)});
    }
    // Written second by second, so only one second of records is held in memory.
    out << app::journal::encode_chunk(chunk);
  }
  // The end is exclusive: it is the first moment after the last generated second.
  return {start, start + seconds * 1'000'000};
}

// The first match wins. The loop stops one short of the end, so a flag given last without a value
// falls back to the default.
std::string arg(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == name) return argv[i + 1];
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const double hours = std::stod(arg(argc, argv, "--hours", "6.5"));
  const int rate = std::stoi(arg(argc, argv, "--rate", "1000"));
  const int seeks = std::stoi(arg(argc, argv, "--seeks", "12"));
  const int play_seconds = std::stoi(arg(argc, argv, "--play-seconds", "20"));
  const fs::path folder = arg(argc, argv, "--folder", (fs::temp_directory_path() / "quillmark-replay-bench").c_str());
  // The replay is asked for by symbol and date only, so the journal must lie at this path below
  // the data home set next. The variable is set before the runtime starts its threads, as changing
  // the environment is not thread-safe.
  fs::create_directories(folder / "quillmark" / "journal" / "ABAT");
  ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  const fs::path file = folder / "quillmark" / "journal" / "ABAT" / "2027-01-04.qmj";

  const auto made = std::chrono::steady_clock::now();
  const auto [start, end] = write_day(file, hours, rate);
  std::printf("journal: %.1f hours at %d msgs/s, %.1f MiB, written in %.1f s\n", hours, rate,
              static_cast<double>(fs::file_size(file)) / (1 << 20),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  runtime::Runtime rt(2);
  auto handle = std::make_shared<CountingHandle>();
  auto state = app::make_app_state(app::AppSettings{}, 15, 10, false);
  state->settings.lock()->journal.enabled = false;
  app::AppContext ctx{handle, state};
  const auto opening = std::chrono::steady_clock::now();
  const auto started = run(rt, app::replay::start_replay_command(ctx, "ABAT", std::string("2027-01-04")));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  std::printf("replay started in %.1f ms\n",
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count());
  (void)run(rt, app::replay::replay_control_command(ctx, "pause", nullptr, std::nullopt));
  // The replay reports its time in milliseconds, while the journal's times are in microseconds.
  const auto shown_ms = [&] { return app::replay::replay_state_json(ctx)["time"].get<std::int64_t>(); };

  // Seeks to moments spread over the day, out of order: the command's answer, then the beats up to the moment.
  std::vector<double> answered;
  std::vector<double> caught_up;
  for (int i = 0; i < seeks; ++i) {
    // Steps of 7 modulo the count mix forward and backward jumps, and dividing by the count plus
    // one keeps both ends of the day out. With 12 seeks over 6.5 hours a step is 30 minutes, so
    // the first targets are 10:00, 13:30, 11:00 and 14:30. A count divisible by 7 repeats moments.
    const std::int64_t target_ms = (start + (end - start) * ((i * 7) % seeks + 1) / (seeks + 1)) / 1000;
    const auto t0 = std::chrono::steady_clock::now();
    (void)run(rt, app::replay::replay_control_command(ctx, "seek", nullptr, target_ms));
    // The wait that follows accepts a shown time within 100 ms of the target and polls every 200
    // µs, which limits how finely the second figure can be read.
    const auto t1 = std::chrono::steady_clock::now();
    while (shown_ms() < target_ms - 100) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto t2 = std::chrono::steady_clock::now();
    answered.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    // Measured from t0 as well, so it includes the time the command took to answer.
    caught_up.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    std::printf("seek to %s: answered %.1f ms, beats up to it published %.1f ms, %zu chart beats\n",
                app::journal::new_york_timestamp(target_ms * 1000).c_str(), answered.back(), caught_up.back(),
                state->chart.lock()->size());
  }
  // Sorted for the median and the worst; with an even count the median is the upper of the two
  // middle values, the seventh of 12.
  std::sort(caught_up.begin(), caught_up.end());
  std::printf("seek (until the moment's picture is published): median %.1f ms, worst %.1f ms of %d\n",
              caught_up[caught_up.size() / 2], caught_up.back(), seeks);
  {
    const auto& kept = state->replay.get()->early_checkpoints();
    std::printf("checkpoints of the prints before the full play: %zu, about %.1f KiB\n", kept.size(),
                static_cast<double>(kept.bytes()) / 1024);
  }

  // A play at 20x from the day's start: the recorded moment shown against where the clock says it should be.
  (void)run(rt, app::replay::replay_control_command(ctx, "seek", nullptr, start / 1000 + 60'000));
  while (shown_ms() < start / 1000 + 60'000 - 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  (void)run(rt, app::replay::replay_control_command(ctx, "speed", 20.0, std::nullopt));
  // The baselines are taken while the replay is still paused, after the seek and the speed change,
  // so their cost stays out. The clock starts before the play command, whose own delay therefore
  // counts as lag.
  const std::uint64_t updates_before = handle->updates.load();
  const double cpu0 = cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  const std::int64_t recorded0 = shown_ms();
  (void)run(rt, app::replay::replay_control_command(ctx, "play", nullptr, std::nullopt));
  double worst_lag_ms = 0;
  for (int s = 1; s <= play_seconds; ++s) {
    // Each wake-up is set from wall0 rather than from the previous one, so late wake-ups do not
    // add up.
    std::this_thread::sleep_until(wall0 + std::chrono::seconds(s));
    const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    // After 3,000 ms of wall time the replay should have moved 60,000 ms; if it shows 59,850, the
    // lag is 150 recorded ms. Being ahead gives a negative value, which the maximum drops.
    const double lag = recorded0 + 20.0 * wall_ms - static_cast<double>(shown_ms());
    worst_lag_ms = std::max(worst_lag_ms, lag);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  const double cpu = cpu_seconds() - cpu0;
  // The printed records per second are worked out from these seconds and the nominal rate, not
  // counted: 400 recorded seconds in 20 s at 1,000 a second give 20,000.
  const double recorded = static_cast<double>(shown_ms() - recorded0) / 1000.0;
  std::printf(
      "play at 20x for %.1f s: %.1f recorded s played (%.2fx), %.0f records/s, CPU %.0f %% of one core, worst lag "
      "behind the clock %.0f recorded ms, %llu depth-updates (%.0f/s)\n",
      wall, recorded, recorded / wall, recorded * rate / wall, 100.0 * cpu / wall, worst_lag_ms,
      static_cast<unsigned long long>(handle->updates.load() - updates_before),
      static_cast<double>(handle->updates.load() - updates_before) / wall);
  // _Exit runs no destructors and flushes no streams, so the output must be flushed and the folder
  // removed first. It ends the process without winding down the replay that is still playing.
  std::fflush(stdout);
  fs::remove_all(folder);
  std::_Exit(0);
}
