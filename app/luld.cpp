/*
 * Keeps one websocket subscription for a symbol's limit bands alive and turns what arrives into
 * events for the window. start_luld_task stores a stop sender and a task handle in the shared
 * state; stop_luld_task takes both out again. In between, luld_background loops through connect,
 * subscribe, read and pause, while read_bands passes each text frame through decode_luld_message
 * and emits the bands. The stop signal is raced against connecting, reading and pausing, so none
 * of these waits has to run out before a stop is noticed.
 */
#include "app/luld.hpp"

#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/events.hpp"
#include "src/log.hpp"
#include "src/runtime/task.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// Completes when the stop signal changes (to any value) or its sender goes away.
boost::asio::awaitable<void> stop_changed(runtime::WatchReceiver& stop_rx) { (void)co_await stop_rx.changed(); }

// Completes when a stop is asked for: the signal holds true or its sender is gone. A change to false
// keeps waiting.
boost::asio::awaitable<void> stop_requested(runtime::WatchReceiver& stop_rx) {
  bool sender_alive = true;
  while (sender_alive && !stop_rx.value()) sender_alive = co_await stop_rx.changed();
}

void emit_status(AppHandle& handle, bool connected) {
  emit_event(handle, "luld-connection-status", luld_connection_status_payload(connected));
}

// When a stop is asked for: sends a Close frame (a failure is ignored) while the read goes on.
boost::asio::awaitable<void> close_when_stopped(WsConnection& connection, runtime::WatchReceiver& stop_rx) {
  co_await stop_requested(stop_rx);
  co_await connection.close();
}

// Reads the connection until it ends. Returns true when it ended because a stop was asked for.
boost::asio::awaitable<bool> read_bands(spdlog::logger& logger, AppHandle& handle, WsConnection& connection,
                                        runtime::WatchReceiver& stop_rx) {
  for (;;) {
    // Both sides start afresh on each pass: index 0 is a frame, and the pending close is then
    // cancelled; index 1 means the Close frame was tried. A stop that arrives while a frame is
    // being handled is not lost, because stop_requested tests the value before it waits.
    auto next = co_await (connection.read() || close_when_stopped(connection, stop_rx));
    if (next.index() == 1) co_return true;
    const auto& frame = std::get<0>(next);
    switch (frame.kind) {
      case WsConnection::Frame::Kind::text: {
        auto message = decode_luld_message(frame.data);
        if (auto* band = std::get_if<LuldUpdatePayload>(&message)) {
          // LuldIgnored matches neither branch, so unknown or malformed messages leave the
          // connection open.
          emit_event(handle, "luld-update", nlohmann::ordered_json(*band));
        } else if (std::holds_alternative<LuldPing>(message)) {
          (void)co_await connection.send_text(pong_message());
        }
        break;
      }
      case WsConnection::Frame::Kind::binary:
        break;
      case WsConnection::Frame::Kind::closed:
        // The server's answer to our own Close frame can win the race against close_when_stopped,
        // so the signal's value tells a requested stop (true) from a dropped connection (false,
        // which leads to a reconnect).
        co_return stop_rx.value();
      case WsConnection::Frame::Kind::error:
        logger.error("LULD WS error: {}", frame.error);
        co_return stop_rx.value();
    }
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const LuldUpdatePayload& payload) {
  out = nlohmann::ordered_json::object();
  out["symbol"] = payload.symbol;
  out["limit_up"] = payload.limit_up;
  out["limit_down"] = payload.limit_down;
  // The key is written even without an indicator, as null, so a reader always finds the same four
  // keys.
  out["indicator"] = payload.indicator ? nlohmann::ordered_json(*payload.indicator) : nlohmann::ordered_json(nullptr);
}

LuldMessage decode_luld_message(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object()) return LuldIgnored{};  // also what a parse failure gives
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return LuldIgnored{};
  const auto& name = type->get_ref<const std::string&>();
  if (name == "Ping") return LuldPing{};
  if (name != "Luld") return LuldIgnored{};
  const auto data = message.find("data");
  // Only a missing "data" rejects the message. With "data" present but not an object, such as
  // null, the result is a band with every field at its default.
  if (data == message.end()) return LuldIgnored{};

  LuldUpdatePayload band;
  if (data->is_object()) {
    // Gives null for an absent key, otherwise a pointer into `message`, which must outlive its
    // use. A field of the wrong type counts as absent: {"limit_up":"10.5","limit_down":9.5} sets
    // limit_down alone.
    const auto member = [&](const char* key) -> const nlohmann::json* {
      const auto it = data->find(key);
      return it == data->end() ? nullptr : &*it;
    };
    if (const auto* symbol = member("symbol"); symbol && symbol->is_string()) band.symbol = symbol->get<std::string>();
    if (const auto* up = member("limit_up"); up && up->is_number()) band.limit_up = up->get<double>();
    if (const auto* down = member("limit_down"); down && down->is_number()) band.limit_down = down->get<double>();
    if (const auto* indicator = member("indicator"); indicator && indicator->is_string()) {
      band.indicator = indicator->get<std::string>();
    }
  }
  return band;
}

nlohmann::ordered_json luld_connection_status_payload(bool connected) {
  return nlohmann::ordered_json{{"connected", connected}};
}

boost::asio::awaitable<void> luld_background(std::shared_ptr<AppHandle> handle, std::string symbol, std::string url,
                                             std::shared_ptr<AppState> state, runtime::WatchReceiver stop_rx) {
  const auto logger = log::module("quillmark_gui::luld");
  // The URL carries the API key, so log lines use this masked copy and the real one goes only to
  // open.
  const auto masked_url = mask_api_key(url);
  // Read before the reset below, after which `state` is empty.
  const auto pause = state->timings.reconnect_pause;
  state.reset();  // the task needs nothing else from the state
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);

  for (;;) {
    // Tests the value itself, which also covers a stop sent during a step that does not watch the
    // signal, such as the subscribe.
    if (stop_rx.value()) co_return;

    // 1. Connect, watching the stop signal.
    auto attempt = co_await (WsConnection::open(url) || stop_changed(stop_rx));
    // Unlike the read loop, this wait ends the task on any change of the signal, even one to
    // false.
    if (attempt.index() == 1) co_return;
    auto opened = std::move(std::get<0>(attempt));

    if (!opened.connection) {
      logger->warn("LULD WS connect failed ({}): {}", masked_url, opened.error);
    } else {
      // 2. Subscribe. On failure drop the connection and pause like after any other failure.
      const auto subscribe_error = co_await opened.connection->send_text(subscribe_message(symbol));
      // send_text reports failure as a non-empty string. The connected status waits for this
      // success, so a failed connect or subscribe emits no status at all.
      if (!subscribe_error.empty()) {
        logger->warn("LULD WS subscribe send failed: {}", subscribe_error);
      } else {
        emit_status(*handle, true);
        logger->info("LULD WS connected, subscribed to {}", symbol);

        // 3. Read until the connection ends or a stop is asked for.
        const bool stopping = co_await read_bands(*logger, *handle, *opened.connection, stop_rx);

        // 4. Disconnected.
        emit_status(*handle, false);
        if (stopping) co_return;
        logger->info("LULD WS disconnected, reconnecting in 5s...");
      }
    }
    // Drops the old connection before the pause rather than holding it until the next attempt.
    opened.connection.reset();

    // 5. Wait, watching the stop signal.
    timer.expires_after(pause);
    auto waited = co_await (timer.async_wait(boost::asio::use_awaitable) || stop_changed(stop_rx));
    if (waited.index() == 1) co_return;
  }
}

boost::asio::awaitable<void> start_luld_task(AppContext ctx, std::string symbol) {
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  ctx.state->luld_shutdown_tx.set(std::move(stop_tx));
  // Settings are read once here and the URL is fixed for the task's life, reconnects included; a
  // changed URL or key needs a new task.
  const auto settings = ctx.state->settings.get();
  auto url = url_with_api_key(settings.luld_ws_url, settings.api_key);
  auto task = runtime::spawn(co_await boost::asio::this_coro::executor,
                             luld_background(ctx.handle, std::move(symbol), std::move(url), ctx.state,
                                             std::move(stop_rx)));
  auto slot = co_await ctx.state->luld_task.lock();
  *slot = std::move(task);
}

boost::asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state) {
  if (auto stop_tx = state->luld_shutdown_tx.take()) stop_tx->send(true);
  {
    auto slot = co_await state->luld_task.lock();
    // The exchange empties the slot, so a second stop finds no task to join. The lock is held
    // through the join, which keeps others off the slot until the old task has ended.
    if (auto task = std::exchange(*slot, std::nullopt)) {
      task->cancel();
      co_await task->join();
    }
  }
  log::module("quillmark_gui::luld")->info("LULD WS disconnected");
}

}  // namespace quillmark::app
