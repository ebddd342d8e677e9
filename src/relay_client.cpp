/*
 * Decodes the relay's text frames and sends depth, trades, volume and company info to their
 * queues, while refused records go to shared counters. Each frame passes first through
 * `take_text`, which decodes it into `decoded_` and tries to queue a depth record without waiting;
 * what it leaves is finished by `dispatch`, which takes the message from there and may wait for
 * room. `subscribe` runs this under the reconnect loop, and `RecordedRelayFeed` drives the same
 * handler frame by frame without a connection.
 */
#include "src/relay_client.hpp"

#include <utility>
#include <variant>

#include <simdjson.h>

#include "src/feed_limits.hpp"
#include "src/feed_loop.hpp"
#include "src/log.hpp"
#include "src/utf8.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark {
namespace {

namespace net = boost::asio;

constexpr std::string_view module_name = "quillmark::ws_client";

// The relay's side of the feed loop: each message decoded and handed to its queue.
class RelayHandler : public FeedHandler {
 public:
  // A null `refused` is replaced by counters of the handler's own, so the count methods need no
  // null check. The tap and the health sink may be empty and are tested before use.
  RelayHandler(std::string symbol, runtime::Sender<DepthUpdate> depth, runtime::Sender<TradeUpdate> trades,
               runtime::Sender<RtVolumeUpdate> volume, runtime::Sender<std::optional<CompanyInfo>> info,
               FeedHealthSink on_health, std::shared_ptr<RefusedRecords> refused, std::shared_ptr<FeedTap> tap)
      : logger_(log::module(module_name)),
        symbol_(std::move(symbol)),
        refused_(refused ? std::move(refused) : std::make_shared<RefusedRecords>()),
        depth_(std::move(depth)),
        trades_(std::move(trades)),
        volume_(std::move(volume)),
        info_(std::move(info)),
        on_health_(std::move(on_health)),
        tap_(std::move(tap)) {}

  net::awaitable<bool> on_subscribed(bool first) override {
    // The tap hears of every session, the first included, before the clear below is queued.
    if (tap_) tap_->on_session();
    if (first) co_return true;
    // A new session restates the book from scratch: the rows of the old one go first, in queue order.
    DepthUpdate clear;
    clear.operation = DepthOperation::ClearBook;
    // The loop starts reading only after this returns, so waiting for room here keeps the clear
    // ahead of the new session's rows.
    if (!co_await depth_.send(std::move(clear))) {
      logger_->debug("Depth receiver dropped");
      co_return false;
    }
    co_return true;
  }

  // A depth record that finds room in its queue at once, as most do. Anything else (other messages, a
  // full queue, a receiver gone) is kept, decoded, for on_text, which may wait or end the task.
  Taken take_text(std::string_view text) override {
    if (tap_) tap_->on_frame(text);
    decoded_ = decode_relay_message(parser_, text, symbol_);
    auto* depth = std::get_if<DepthUpdate>(&decoded_);
    if (depth == nullptr) return Taken::needs_on_text;
    // `depth` points into `decoded_`: when this does not send, the record must still be whole
    // there, because `dispatch` sends it next. A full queue and a lost receiver are told apart
    // only by that waiting send.
    return depth_.try_send(*depth) == runtime::Sender<DepthUpdate>::TrySend::sent ? Taken::handled
                                                                                  : Taken::needs_on_text;
  }

  net::awaitable<bool> on_text(std::string_view text, WsConnection& connection) override {
    co_return co_await dispatch(text, &connection);
  }

  // The decoded message to its queue; a "Ping" is answered on `connection` when there is one (a recorded frame has
  // nobody to answer).
  net::awaitable<bool> dispatch(std::string_view text, WsConnection* connection) {
    // Takes the message out, so each call needs its own `take_text` before it; `text` serves only
    // the log lines below.
    RelayMessage message = std::move(decoded_);
    if (auto* depth = std::get_if<DepthUpdate>(&message)) {
      if (!co_await depth_.send(std::move(*depth))) {
        logger_->debug("Depth receiver dropped");
        co_return false;
      }
    } else if (auto* trade = std::get_if<TradeUpdate>(&message)) {
      if (!co_await trades_.send(std::move(*trade))) {
        logger_->debug("Trade receiver dropped");
        co_return false;
      }
    } else if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
      if (!co_await volume_.send(*volume)) {
        logger_->debug("RtVolume receiver dropped");
        co_return false;
      }
    } else if (auto* info = std::get_if<CompanyInfo>(&message)) {
      // A company-info receiver that is gone does not end the task.
      (void)co_await info_.send(std::optional<CompanyInfo>(std::move(*info)));
    } else if (auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
      // Rows the decoder left out are counted before the replay, so the counts hold even if it
      // stops early. Zero counts change nothing and log nothing.
      count_malformed(snapshot->malformed);
      count_other_symbol(snapshot->other_symbol, "");
      count_impossible_price(snapshot->impossible_price);
      // Replay as inserts; a depth receiver that is gone stops the replay only.
      for (auto& insert : snapshot->inserts) {
        insert.restated = true;
        // Leaves the loop but not the task: the frame still returns true, and a later depth record
        // whose send fails ends the task.
        if (!co_await depth_.send(std::move(insert))) break;
      }
    } else if (std::holds_alternative<IncompleteMessage>(message)) {
      count_malformed(1);
    } else if (auto* other = std::get_if<OtherSymbolMessage>(&message)) {
      count_other_symbol(1, other->symbol);
    } else if (std::holds_alternative<ImpossiblePriceMessage>(message)) {
      count_impossible_price(1);
    } else if (std::holds_alternative<PingMessage>(message)) {
      // A failed pong is ignored here; the end of a session is decided by the reading side of the
      // loop.
      if (connection != nullptr) (void)co_await connection->send_text(pong_message());
    } else if (std::holds_alternative<StatusMessage>(message)) {
      // Cut first, then escaped, so the line can exceed the limit: one control character may
      // become four.
      logger_->debug("L2 WS status message: {}", log::escape(shown(text)));
    } else if (std::holds_alternative<UnknownMessage>(message)) {
      logger_->debug("L2 WS unknown message type: {}", log::escape(shown(text)));
    }
    co_return true;
  }

  void on_health(const FeedHealth& health) override {
    if (on_health_) on_health_(health);
  }

  // The relay feed passes link changes to nobody; its state reaches the page through `on_health`.
  void on_link(bool /*up*/) override {}

 private:
  // A frame as a log line shows it: cut, as a relay can send megabytes in one.
  static std::string shown(std::string_view text) {
    // `cut_text` counts characters, which needs valid UTF-8; other text is cut by bytes instead.
    return is_valid_utf8(text) ? cut_text(text, limits::status_chars)
                               : std::string(text.substr(0, limits::status_chars));
  }

  // Only the step up from zero logs. If a first snapshot brings 3 bad rows, the counter goes from
  // 0 to 3 with one warning; the next bad record makes it 4 silently.
  void count_malformed(std::size_t count) {
    if (RefusedRecords::add(refused_->malformed, count)) {
      logger_->warn("L2 WS skipped a record that does not decode; later ones are counted without a log line");
    }
  }

  // `named` is empty for snapshot rows, which come only as a count; the message then drops the
  // name and its leading space. The counter may be shared with another feed, whose earlier refusal
  // also uses up the one log line.
  void count_other_symbol(std::size_t count, std::string_view named) {
    if (RefusedRecords::add(refused_->other_symbol, count)) {
      logger_->warn(
          "L2 WS ignored a record for another symbol{}{} (subscribed to {}); later ones are counted "
          "without a log line",
          named.empty() ? "" : " ", log::escape(named), log::escape(symbol_));
    }
  }

  void count_impossible_price(std::size_t count) {
    if (RefusedRecords::add(refused_->impossible_price, count)) {
      logger_->warn(
          "L2 WS skipped a record at an impossible price (not from {} to {}); later ones are counted without a "
          "log line",
          limits::min_price, limits::max_price);
    }
  }

  std::shared_ptr<spdlog::logger> logger_;
  // The decoder compares records with this symbol to find those meant for another one.
  std::string symbol_;
  std::shared_ptr<RefusedRecords> refused_;
  // Kept across frames so its buffers are reused; it serves one frame at a time.
  simdjson::dom::parser parser_;
  RelayMessage decoded_;  // the message take_text decoded and left to on_text
  runtime::Sender<DepthUpdate> depth_;
  runtime::Sender<TradeUpdate> trades_;
  runtime::Sender<RtVolumeUpdate> volume_;
  runtime::Sender<std::optional<CompanyInfo>> info_;
  FeedHealthSink on_health_;
  std::shared_ptr<FeedTap> tap_;
};

}  // namespace

// Gives the handler, local to this file, a name the class can hold by pointer without exposing it
// in the header.
struct RecordedRelayFeed::Handler : RelayHandler {
  using RelayHandler::RelayHandler;
};

// The health sink and the tap stay empty: a replay has no connection whose health could change.
RecordedRelayFeed::RecordedRelayFeed(std::string symbol, runtime::Sender<DepthUpdate> depth_tx,
                                     runtime::Sender<TradeUpdate> trade_tx, runtime::Sender<RtVolumeUpdate> volume_tx,
                                     runtime::Sender<std::optional<CompanyInfo>> info_tx,
                                     std::shared_ptr<RefusedRecords> refused)
    : handler_(std::make_unique<Handler>(std::move(symbol), std::move(depth_tx), std::move(trade_tx),
                                         std::move(volume_tx), std::move(info_tx), FeedHealthSink{}, std::move(refused),
                                         nullptr)) {}

// Defined here because deleting the handler needs its complete type.
RecordedRelayFeed::~RecordedRelayFeed() = default;

// Call before the session's frames; with `first` false it queues a book clear, as a live reconnect
// does.
net::awaitable<bool> RecordedRelayFeed::session(bool first) { co_return co_await handler_->on_subscribed(first); }

// Follows the same two steps as the live loop. Returns false once a depth, trade or volume
// receiver is found gone. The coroutine holds only a view, so `text` must stay alive until it
// finishes.
net::awaitable<bool> RecordedRelayFeed::frame(std::string_view text) {
  if (handler_->take_text(text) == FeedHandler::Taken::handled) co_return true;
  co_return co_await handler_->dispatch(text, nullptr);
}

net::awaitable<void> subscribe(std::string url, std::string symbol, runtime::Sender<DepthUpdate> depth_tx,
                               runtime::Sender<TradeUpdate> trade_tx, runtime::Sender<RtVolumeUpdate> volume_tx,
                               runtime::Sender<std::optional<CompanyInfo>> info_tx, FeedTimings timings,
                               FeedHealthSink on_health, std::shared_ptr<RefusedRecords> refused,
                               std::shared_ptr<FeedTap> tap) {
  // `symbol` is copied here because the state machine takes the original below. The handler lives
  // in this coroutine's frame, so the reference given to `run_feed` stays valid until that call
  // ends.
  RelayHandler handler(symbol, std::move(depth_tx), std::move(trade_tx), std::move(volume_tx), std::move(info_tx),
                       std::move(on_health), std::move(refused), std::move(tap));
  // The state machine gets the masked URL, while `run_feed` gets the real one to connect with;
  // masking must come before `url` is moved away.
  FeedFsm fsm(relay_feed_policy, mask_url_secrets(url), std::move(symbol), timings);
  co_await run_feed(std::move(fsm), std::move(url), handler, module_name);
}

}  // namespace quillmark
