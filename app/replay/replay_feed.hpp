#pragma once
// The replay's feed: plays a journal's records, at the replay clock's pace, into the same queues and through the
// same decoding the relay client uses, the bands through the LULD task's own handling, and opens each beat of the
// depth task at its recorded moment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/app_context.hpp"
#include "app/replay/beat_gate.hpp"
#include "app/replay/replay_session.hpp"
#include "src/refused_records.hpp"
#include "src/relay_client.hpp"

namespace quillmark::app::replay {

/// Where a replay's connection starts playing.
struct ReplayStart {
  std::shared_ptr<ReplaySession> session;
  std::size_t chunk = 0;           ///< the chunk it reads from (one that starts with a snapshot, or the first)
  std::int64_t first_beat_us = 0;  ///< its first beat (the chart's history holds the beats before it)
  std::int64_t catch_up_us = 0;    ///< beats before this moment come at once, whatever the clock says (a seek)
};

/// Plays the session's journal from `start` until cancelled: each record handed to `feed` (relay frames and
/// sessions; a connection's start clears the book) or to the band handling (LULD frames), the state's clock and
/// the session's shown moment moved to each beat, the relay's health reported (stale after a recorded gap as long
/// as the stale limit), and "replay-status" sent as it moves on. At the end of the journal it waits for more.
boost::asio::awaitable<void> play_journal(AppContext ctx, std::string symbol, ReplayStart start,
                                          std::unique_ptr<RecordedRelayFeed> feed, std::shared_ptr<BeatGate> gate,
                                          std::shared_ptr<RefusedRecords> refused);

/// Sends "replay-status" with the session's status now. Any thread.
void report_replay_status(AppContext& ctx, ReplaySession& session);

}  // namespace quillmark::app::replay
