#pragma once
// The relay subscription task: one feed loop whose messages become records on four bounded queues.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/book.hpp"
#include "src/feed_fsm.hpp"
#include "src/feed_tap.hpp"
#include "src/ibkr.hpp"
#include "src/refused_records.hpp"
#include "src/runtime/queue.hpp"

namespace quillmark {

/// Told of every change of the relay feed's health, on the relay task.
using FeedHealthSink = std::function<void(const FeedHealth&)>;

/// The relay client task: connects to `url`, subscribes to `symbol`, forwards every record into its queue
/// (waiting for room, so nothing is dropped) and reconnects after every failure, for as long as it runs.
/// A new session after the first starts with a `ClearBook` record on the depth queue, so rows of the old
/// session never outlive it. Ends when the depth, trade or volume receiver is gone, or when cancelled.
/// The URL already carries the API key; log lines show it masked. Records that fail decoding or name another
/// symbol are left out and counted in `refused` (when given), with one WARN line for the first of each kind.
/// `tap`, when given, is told of every session and text frame before it is decoded.
boost::asio::awaitable<void> subscribe(std::string url, std::string symbol, runtime::Sender<DepthUpdate> depth_tx,
                                       runtime::Sender<TradeUpdate> trade_tx, runtime::Sender<RtVolumeUpdate> volume_tx,
                                       runtime::Sender<std::optional<CompanyInfo>> info_tx, FeedTimings timings = {},
                                       FeedHealthSink on_health = {}, std::shared_ptr<RefusedRecords> refused = nullptr,
                                       std::shared_ptr<FeedTap> tap = nullptr);

/// Recorded relay frames (a journal's) through the relay client's own decoding and queues, as if they had just
/// arrived: what a replay plays. One task at a time.
class RecordedRelayFeed {
 public:
  RecordedRelayFeed(std::string symbol, runtime::Sender<DepthUpdate> depth_tx, runtime::Sender<TradeUpdate> trade_tx,
                    runtime::Sender<RtVolumeUpdate> volume_tx, runtime::Sender<std::optional<CompanyInfo>> info_tx,
                    std::shared_ptr<RefusedRecords> refused = nullptr);
  RecordedRelayFeed(const RecordedRelayFeed&) = delete;
  RecordedRelayFeed& operator=(const RecordedRelayFeed&) = delete;
  ~RecordedRelayFeed();

  /// A relay session began (`first`: of the connection); a later one clears the book first. False when the depth
  /// receiver is gone.
  boost::asio::awaitable<bool> session(bool first);
  /// One recorded text frame, decoded and queued as the live client queues it (waiting for room). False when a
  /// receiver is gone.
  boost::asio::awaitable<bool> frame(std::string_view text);

 private:
  struct Handler;
  std::unique_ptr<Handler> handler_;
};

}  // namespace quillmark
