// Cost of turning relay depth frames into records, alone and followed by the book update they cause.

#include <cstdio>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/book.hpp"
#include "src/ws_protocol.hpp"

namespace {

// Depth frames as the relay sends them: mostly updates, spread over ten rows per side.
std::vector<std::string> depth_frames() {
  static const char* const venues[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX"};
  std::vector<std::string> frames;
  for (int i = 0; i < 256; ++i) {
    char frame[256];
    const bool bid = i % 2 == 0;
    // Consecutive frames pair a bid and an ask on the same row: i = 6 and 7 both give position 3,
    // priced 4.47 and 4.54. Twenty frames visit every row of both sides.
    const int position = (i / 2) % 10;
    // The test for 17 comes first and wins where both match, as at 0 and 85. Of the 256 frames, 16
    // carry operation 2, 48 carry 0 and 192 carry 1.
    const int operation = i % 17 == 0 ? 2 : (i % 5 == 0 ? 0 : 1);
    std::snprintf(frame, sizeof frame,
                  R"({"type":"depth","position":%d,"operation":%d,"side":"%s","price":%.4f,"size":%d,"exchange":"%s"})",
                  position, operation, bid ? "bid" : "ask", bid ? 4.5 - position * 0.01 : 4.51 + position * 0.01,
                  100 * (1 + i % 9), venues[i % 6]);
    frames.emplace_back(frame);
  }
  return frames;
}

void decode_depth_frame(benchmark::State& state) {
  const auto frames = depth_frames();
  // One parser serves all iterations, so its buffers are reused and their allocation is not
  // measured each time.
  simdjson::dom::parser parser;
  std::size_t i = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string& frame = frames[i++ % frames.size()];
    bytes += frame.size();
    auto message = quillmark::decode_relay_message(parser, frame);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(decode_depth_frame);

void decode_and_apply_depth_frame(benchmark::State& state) {
  const auto frames = depth_frames();
  simdjson::dom::parser parser;
  quillmark::L2Book book("ABAT");
  std::size_t i = 0;
  for (auto _ : state) {
    auto message = quillmark::decode_relay_message(parser, frames[i++ % frames.size()]);
    if (auto* update = std::get_if<quillmark::DepthUpdate>(&message)) {
      // Moves out of the decoded message, not the frame text, so the frames can be replayed.
      book.apply_update(std::move(*update));
    }
  }
  benchmark::DoNotOptimize(book.update_count());
  // Each iteration feeds one frame, so the counts match only if every frame decoded to a depth
  // update. A mismatch reports an error instead of a misleadingly fast time.
  if (book.update_count() != static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("a depth frame did not decode");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(decode_and_apply_depth_frame);

// A snapshot of `rows` rows per side, replayed into inserts.
void decode_snapshot(benchmark::State& state) {
  const auto rows = state.range(0);
  std::string frame = R"({"type":"snapshot","bids":[)";
  for (const char* side : {"bids", "asks"}) {
    // On reaching the second side, close the bids array and open the asks within the same object.
    if (side[0] == 'a') frame += R"(],"asks":[)";
    for (std::int64_t p = 0; p < rows; ++p) {
      char row[128];
      // The first row of each side takes no leading comma, which keeps the arrays valid JSON. Row
      // 3 gets price 4.53 and size 103 on both sides.
      std::snprintf(row, sizeof row, R"(%s{"position":%lld,"price":%.2f,"size":%lld,"exchange":"ARCA"})",
                    p == 0 ? "" : ",", static_cast<long long>(p), 4.5 + static_cast<double>(p) / 100,
                    static_cast<long long>(100 + p));
      frame += row;
    }
  }
  frame += "]}";
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto message = quillmark::decode_relay_message(parser, frame);
    benchmark::DoNotOptimize(message);
  }
  // Counts rows rather than frames: with 10 rows per side, each iteration adds 20 items, so rates
  // compare across sizes.
  state.SetItemsProcessed(state.iterations() * rows * 2);
}
BENCHMARK(decode_snapshot)->Arg(10)->Arg(100);

}  // namespace
