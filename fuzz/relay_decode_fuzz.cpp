// Feeds arbitrary bytes to the relay frame decoder and to the URL helpers, and checks what must hold
// for every input: decoded records survive a round trip through JSON, and an API key built into a URL
// comes back exactly and never shows in the masked form.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include "src/feed_limits.hpp"
#include "src/ws_protocol.hpp"

namespace {

using namespace quillmark;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A record written back as a relay frame decodes to the same record.
void check_depth_round_trip(simdjson::dom::parser& parser, const DepthUpdate& update) {
  nlohmann::ordered_json frame = {{"type", "depth"},
                                  {"position", update.position},
                                  {"operation", static_cast<int>(update.operation)},
                                  {"side", update.side == Side::Bid ? "bid" : "ask"},
                                  {"price", update.price},
                                  {"size", update.size},
                                  {"exchange", update.exchange}};
  const RelayMessage again = decode_relay_message(parser, frame.dump());
  check(std::holds_alternative<DepthUpdate>(again) && std::get<DepthUpdate>(again) == update);
}

void check_url_helpers(std::string_view input) {
  const std::string key(input);
  const std::string url = url_with_api_key("ws://127.0.0.1:30083/api/ws/l2?x=1", key);
  const auto parsed = boost::urls::parse_uri(url);
  check(parsed.has_value() && !parsed->has_fragment());
  const auto params = parsed->params(boost::urls::encoding_opts(true, false, false));
  check(params.size() == 2 && params.count("api_key") == 1 && (*params.find("api_key")).value == key);

  const std::string masked = mask_url_secrets(url);
  check(masked == "ws://127.0.0.1:30083/api/ws/l2?x=1&api_key=****");

  // Arbitrary text as the URL: neither helper may fail.
  (void)url_with_api_key(input, key);
  (void)mask_url_secrets(input);
  (void)subscribe_message(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One parser for the whole run, as one connection keeps one.
  static simdjson::dom::parser parser;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const RelayMessage message = decode_relay_message(parser, input);
  // A row that is kept, or a print, is never at a price no US stock has.
  const auto kept_at_possible_price = [](const DepthUpdate& update) {
    return update.operation == DepthOperation::Delete || update.size == 0 || limits::possible_price(update.price);
  };
  if (const auto* update = std::get_if<DepthUpdate>(&message)) {
    check(kept_at_possible_price(*update));
    check_depth_round_trip(parser, *update);
  } else if (const auto* trade = std::get_if<TradeUpdate>(&message)) {
    check(limits::possible_price(trade->price));
  } else if (const auto* snapshot = std::get_if<SnapshotMessage>(&message)) {
    for (const auto& insert : snapshot->inserts) {
      check(insert.operation == DepthOperation::Insert);
      check(kept_at_possible_price(insert));
    }
  }

  check_url_helpers(input);
  return 0;
}
