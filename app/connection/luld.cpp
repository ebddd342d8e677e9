/*
 * Turns the text frames of the LULD feed into stored bands and page events. run_feed drives the
 * connection and calls the handler; each frame goes to the tap, if there is one, then through
 * decode_luld_message, and a band goes on to take_luld_band, which refuses it or stores and emits
 * it. Decoding is lenient and fills absent fields with defaults, leaving the checks on symbol and
 * prices to take_luld_band. Health and link changes reach the page separately, through on_health
 * and on_link.
 */
#include "app/connection/luld.hpp"

#include <utility>

#include "app/events.hpp"
#include "app/connection/feed_health_report.hpp"
#include "src/feed_limits.hpp"
#include "src/feed_loop.hpp"
#include "src/log.hpp"
#include "src/utf8.hpp"
#include "src/ws_client.hpp"
#include "src/ws_protocol.hpp"

namespace quillmark::app {
namespace {

// The LULD feed's side of the feed loop: bands become "luld-update", the link "luld-connection-status".
class LuldHandler final : public FeedHandler {
 public:
  // Without a shared counter the handler makes its own, so refused_ is never null when on_text
  // dereferences it.
  LuldHandler(std::shared_ptr<AppHandle> handle, std::shared_ptr<AppState> state, std::string symbol,
              std::shared_ptr<RefusedRecords> refused, std::shared_ptr<FeedTap> tap)
      : handle_(std::move(handle)),
        state_(std::move(state)),
        symbol_(std::move(symbol)),
        refused_(refused ? std::move(refused) : std::make_shared<RefusedRecords>()),
        tap_(std::move(tap)) {}

  boost::asio::awaitable<bool> on_subscribed(bool /*first*/) override { co_return true; }

  boost::asio::awaitable<bool> on_text(std::string_view text, WsConnection& connection) override {
    // The tap gets the raw text, so it also sees pings and frames that decoding ignores.
    if (tap_) tap_->on_frame(text);
    auto message = decode_luld_message(text);
    if (auto* band = std::get_if<LuldUpdatePayload>(&message)) {
      take_luld_band(*handle_, *state_, symbol_, *refused_, std::move(*band));
    } else if (std::holds_alternative<LuldPing>(message)) {
      (void)co_await connection.send_text(pong_message());
    }
    // The result of sending the pong is dropped, and ignored frames and refused bands end here
    // too, so the answer is true whatever the frame held.
    co_return true;
  }

  void on_health(const FeedHealth& health) override { report_feed_health(*handle_, *state_, Feed::luld, health); }

  void on_link(bool up) override { emit_event(*handle_, "luld-connection-status", luld_connection_status_payload(up)); }

 private:
  std::shared_ptr<AppHandle> handle_;
  std::shared_ptr<AppState> state_;
  std::string symbol_;
  std::shared_ptr<RefusedRecords> refused_;
  std::shared_ptr<FeedTap> tap_;
};

}  // namespace

// The symbol is checked first, so a band that fails both checks counts as other_symbol alone.
// Neither refusal touches state.luld_band, so the last accepted band stays there.
void take_luld_band(AppHandle& handle, AppState& state, const std::string& symbol, RefusedRecords& refused,
                    LuldUpdatePayload band) {
  // A band for another symbol is not this symbol's band; one that names none is taken as this one's.
  if (!band.symbol.empty() && !same_symbol(band.symbol, symbol)) {
    if (RefusedRecords::add(refused.other_symbol)) {
      log::module("quillmark_gui::luld")
          ->warn(
              "LULD WS ignored a band for another symbol {} (subscribed to {}); later ones are counted "
              "without a log line",
              log::escape(band.symbol), log::escape(symbol));
    }
    return;
  }
  // A limit at 0 or below (or one missing) is no band: the page would draw -100 % and the alerts would fire.
  if (!limits::possible_price(band.limit_up) || !limits::possible_price(band.limit_down)) {
    if (RefusedRecords::add(refused.impossible_price)) {
      log::module("quillmark_gui::luld")
          ->warn(
              "LULD WS ignored a band at an impossible price (limit up {}, limit down {}); later ones are "
              "counted without a log line",
              band.limit_up, band.limit_down);
    }
    return;
  }
  nlohmann::ordered_json payload(band);
  // Stored before the payload is moved into the event, so a reader reacting to the event finds
  // this band or a newer one.
  state.luld_band.set(payload);
  emit_event(handle, "luld-update", std::move(payload));
}

void to_json(nlohmann::ordered_json& out, const LuldUpdatePayload& payload) {
  out = nlohmann::ordered_json::object();
  out["symbol"] = payload.symbol;
  out["limit_up"] = payload.limit_up;
  out["limit_down"] = payload.limit_down;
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
  if (data == message.end()) return LuldIgnored{};

  LuldUpdatePayload band;
  // When "data" is not an object the result is still a band, but with both limits at 0, which
  // take_luld_band refuses.
  if (data->is_object()) {
    // Gives null for an absent key, so each field below is taken only when present and of the
    // right type, and one bad field leaves the others intact.
    const auto member = [&](const char* key) -> const nlohmann::json* {
      const auto it = data->find(key);
      return it == data->end() ? nullptr : &*it;
    };
    if (const auto* symbol = member("symbol"); symbol && symbol->is_string()) {
      // Cut before it is kept, so an overlong name from the feed does not reach the state, the
      // events or the log.
      band.symbol = cut_text(symbol->get_ref<const std::string&>(), limits::venue_chars);
    }
    if (const auto* up = member("limit_up"); up && up->is_number()) band.limit_up = up->get<double>();
    if (const auto* down = member("limit_down"); down && down->is_number()) band.limit_down = down->get<double>();
    if (const auto* indicator = member("indicator"); indicator && indicator->is_string()) {
      band.indicator = cut_text(indicator->get_ref<const std::string&>(), limits::luld_indicator_chars);
    }
  }
  return band;
}

nlohmann::ordered_json luld_connection_status_payload(bool connected) {
  return nlohmann::ordered_json{{"connected", connected}};
}

boost::asio::awaitable<void> luld_background(std::shared_ptr<AppHandle> handle, std::string symbol, std::string url,
                                             std::shared_ptr<AppState> state, std::shared_ptr<RefusedRecords> refused,
                                             std::shared_ptr<FeedTap> tap) {
  // Built first, while state, symbol and url are still intact, since the next two statements move
  // them away. The FSM gets the masked url, run_feed the full one.
  FeedFsm fsm(luld_feed_policy, mask_url_secrets(url), symbol, state->timings.feed());
  LuldHandler handler(std::move(handle), std::move(state), std::move(symbol), std::move(refused), std::move(tap));
  co_await run_feed(std::move(fsm), std::move(url), handler, "quillmark_gui::luld");
}

}  // namespace quillmark::app
