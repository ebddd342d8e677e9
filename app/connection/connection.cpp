// The connection object: starts and stops everything one connection runs.
#include "app/connection/connection.hpp"

#include <utility>

#include "app/app_handle.hpp"
#include "app/connection/depth_publisher.hpp"
#include "app/connection/feed_health_report.hpp"
#include "app/connection/forwarding.hpp"
#include "app/connection/luld.hpp"
#include "app/state.hpp"
#include "src/relay_client.hpp"
#include "src/runtime/queue.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app {
namespace {

// Cancels the task, if any, and waits for its end.
boost::asio::awaitable<void> stop_task(std::optional<runtime::TaskHandle>& slot) {
  if (auto task = std::exchange(slot, std::nullopt)) {
    task->cancel();
    co_await task->join();
  }
}

// The health a feed starts from: connecting, unless its URL cannot be used at all.
FeedHealth starting_health(const std::string& url) {
  return FeedHealth{check_ws_url(url) ? FeedState::connecting : FeedState::invalid_url, {}, {}, {}, {}};
}

}  // namespace

Connection::Connection(AppContext ctx, std::string symbol, boost::asio::any_io_executor executor)
    : ctx_(std::move(ctx)), symbol_(std::move(symbol)), executor_(std::move(executor)) {}

std::shared_ptr<Connection> Connection::start(AppContext ctx, std::string symbol,
                                              const boost::asio::any_io_executor& executor) {
  auto connection = std::make_shared<Connection>(ctx, std::move(symbol), executor);
  auto& self = *connection;
  auto& state = *ctx.state;
  const auto settings = state.settings.get();
  auto url = url_with_api_key(settings.remote, settings.api_key);
  report_feed_health(*ctx.handle, state, Feed::relay, starting_health(url));
  // The journal first, so it has the relay's first frame.
  self.journal_ = std::make_shared<journal::ConnectionJournal>(ctx, self.symbol_, mask_url_secrets(url));
  self.journal_->switch_to(settings.journal.enabled);

  // The queues and the relay client that fills them; it reports the relay's health from now on.
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(depth_queue_capacity);
  auto [trade_tx, trade_rx] = runtime::make_queue<TradeUpdate>(trade_queue_capacity);
  auto [volume_tx, volume_rx] = runtime::make_queue<RtVolumeUpdate>(volume_queue_capacity);
  auto [info_tx, info_rx] = runtime::make_queue<std::optional<CompanyInfo>>(info_queue_capacity);
  // The symbol's alerts, from this connection on; the relay's health reaches them with the page.
  self.alerts_ = std::make_shared<AlertMonitor>(ctx, self.symbol_);
  // The saving task holds its own reference (a parameter, so it lives in the coroutine's frame).
  const auto keep_saved = [](std::shared_ptr<AlertMonitor> alerts) -> boost::asio::awaitable<void> {
    co_await alerts->keep_saved();
  };
  self.alert_save_task_ = runtime::spawn(executor, keep_saved(self.alerts_));
  auto on_health = [handle = ctx.handle, state = ctx.state, alerts = self.alerts_](const FeedHealth& health) {
    report_feed_health(*handle, *state, Feed::relay, health);
    alerts->on_feed(health.state);
  };
  state.refused.set(self.refused_);
  self.relay_task_ =
      runtime::spawn(executor, subscribe(std::move(url), self.symbol_, std::move(depth_tx), std::move(trade_tx),
                                         std::move(volume_tx), std::move(info_tx), state.timings.feed(),
                                         std::move(on_health), self.refused_, self.journal_->relay_tap()));

  // The forwarding tasks, one per queue; the depth and trade tasks wait for start_publishing.
  self.depth_rx_.emplace(std::move(depth_rx));
  self.trade_rx_.emplace(std::move(trade_rx));
  self.volume_task_ = runtime::spawn(executor, ws_rtvolume_background(ctx.state, std::move(volume_rx)));
  self.info_task_ = runtime::spawn(executor, ws_info_background(ctx.handle, ctx.state, std::move(info_rx)));
  return connection;
}

std::shared_ptr<Connection> Connection::start_replay(AppContext ctx, std::string symbol,
                                                     const boost::asio::any_io_executor& executor,
                                                     replay::ReplayStart replay) {
  auto connection = std::make_shared<Connection>(ctx, std::move(symbol), executor);
  auto& self = *connection;
  auto& state = *ctx.state;
  auto [depth_tx, depth_rx] = runtime::make_queue<DepthUpdate>(depth_queue_capacity);
  auto [trade_tx, trade_rx] = runtime::make_queue<TradeUpdate>(trade_queue_capacity);
  auto [volume_tx, volume_rx] = runtime::make_queue<RtVolumeUpdate>(volume_queue_capacity);
  auto [info_tx, info_rx] = runtime::make_queue<std::optional<CompanyInfo>>(info_queue_capacity);
  self.alerts_ = std::make_shared<AlertMonitor>(ctx, self.symbol_);
  state.refused.set(self.refused_);
  auto gate = std::make_shared<replay::BeatGate>();
  auto feed = std::make_unique<RecordedRelayFeed>(self.symbol_, std::move(depth_tx), std::move(trade_tx),
                                                  std::move(volume_tx), std::move(info_tx), self.refused_);
  self.relay_task_ = runtime::spawn(
      executor, replay::play_journal(ctx, self.symbol_, std::move(replay), std::move(feed), gate, self.refused_));
  self.gate_ = std::move(gate);
  self.depth_rx_.emplace(std::move(depth_rx));
  self.trade_rx_.emplace(std::move(trade_rx));
  self.volume_task_ = runtime::spawn(executor, ws_rtvolume_background(ctx.state, std::move(volume_rx)));
  self.info_task_ = runtime::spawn(executor, ws_info_background(ctx.handle, ctx.state, std::move(info_rx)));
  return connection;
}

boost::asio::awaitable<void> Connection::stop() {
  // Cancel and await each task in order, then the relay client (so no client of an old connection goes on
  // reconnecting), then LULD.
  co_await stop_task(depth_task_);
  co_await stop_task(trade_task_);
  co_await stop_task(volume_task_);
  co_await stop_task(info_task_);
  co_await stop_task(relay_task_);
  co_await stop_luld();
  // Nothing feeds the journal any more: its end is written.
  if (journal_) journal_->close();
  // Nothing feeds the alerts any more: what they changed is saved now.
  co_await stop_task(alert_save_task_);
  if (alerts_) co_await alerts_->save_pending();
  report_feed_disconnected(*ctx_.handle, *ctx_.state, Feed::relay);
}

void Connection::start_publishing(TapeStart tape) {
  if (!depth_rx_ || !trade_rx_) return;
  depth_task_ =
      gate_ ? runtime::spawn(executor_,
                             ws_depth_replay_background(ctx_.handle, ctx_.state, std::move(*depth_rx_), alerts_, gate_))
            : runtime::spawn(executor_, ws_depth_background(ctx_.handle, ctx_.state, std::move(*depth_rx_), alerts_));
  trade_task_ = runtime::spawn(
      executor_, ws_trades_background(ctx_.handle, ctx_.state, std::move(*trade_rx_), alerts_, std::move(tape)));
  depth_rx_.reset();
  trade_rx_.reset();
}

void Connection::switch_journal(bool on) {
  if (journal_) journal_->switch_to(on);
}

void Connection::journal_delta_reset() {
  if (journal_) journal_->add(journal::RecordKind::delta_reset);
}

boost::asio::awaitable<void> Connection::start_luld() {
  // A replay plays the journal's bands; the live band feed stays off.
  if (ctx_.state->replaying.load()) co_return;
  co_await stop_luld();
  const auto settings = ctx_.state->settings.get();
  auto url = url_with_api_key(settings.luld_ws_url, settings.api_key);
  report_feed_health(*ctx_.handle, *ctx_.state, Feed::luld, starting_health(url));
  auto task = runtime::spawn(executor_, luld_background(ctx_.handle, symbol_, std::move(url), ctx_.state, refused_,
                                                        journal_ ? journal_->luld_tap() : nullptr));
  *luld_task_.lock() = std::move(task);
}

boost::asio::awaitable<void> Connection::stop_luld() {
  std::optional<runtime::TaskHandle> running = std::exchange(*luld_task_.lock(), std::nullopt);
  co_await stop_task(running);
  ctx_.state->luld_band.set(nullptr);
  report_feed_disconnected(*ctx_.handle, *ctx_.state, Feed::luld);
}

void switch_running_journal(AppState& state, bool on) {
  if (auto connection = state.connection.get()) connection->switch_journal(on);
}

}  // namespace quillmark::app
