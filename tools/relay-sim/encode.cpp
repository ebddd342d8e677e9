/*
 * Turns one feed event into the JSON text of one frame. encode_event visits the variant with an
 * Encoder, and the overload for the held type fills in a fixed template. The subscriber's symbol
 * arrives already quoted and is pasted in as it stands, while other free text goes through
 * json_string for quoting and escaping. No state is kept between calls.
 */
#include "tools/relay-sim/encode.hpp"

#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillmark::relay_sim {
namespace {

// fmt writes doubles in their shortest round-trip form (2.49, not 2.4900000000000002), so the
// receiver parses back the exact value the model holds.

const char* side_text(Side side) { return side == Side::Bid ? "bid" : "ask"; }

int operation_code(DepthOperation op) {
  switch (op) {
    case DepthOperation::Insert: return 0;
    case DepthOperation::Update: return 1;
    case DepthOperation::Delete: return 2;
    case DepthOperation::ClearBook: break;  // not a wire operation
  }
  // ClearBook leaves the switch and ends here, so it yields 1, the same code as Update.
  return 1;
}

// Appends to `out` in place. The comma goes before each row but the first, so an empty side gives
// [].
void append_rows(std::string& out, const std::vector<DepthUpdate>& rows) {
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DepthUpdate& row = rows[i];
    fmt::format_to(std::back_inserter(out), R"({}{{"position":{},"price":{},"size":{},"exchange":{}}})",
                   i == 0 ? "" : ",", row.position, row.price, row.size, json_string(row.exchange));
  }
  out += ']';
}

// std::visit needs an overload for each alternative of SimEvent, so a new event type also needs
// one here. Doubles must be finite: fmt would write inf or nan, which JSON lacks.
struct Encoder {
  std::string_view symbol;

  std::string operator()(const DepthUpdate& d) const {
    return fmt::format(
        R"({{"type":"depth","symbol":{},"position":{},"operation":{},"side":"{}","price":{},"size":{},"exchange":{}}})",
        symbol, d.position, operation_code(d.operation), side_text(d.side), d.price, d.size, json_string(d.exchange));
  }
  std::string operator()(const SnapshotEvent& s) const {
    std::string out = fmt::format(R"({{"type":"snapshot","symbol":{},"bids":)", symbol);
    append_rows(out, s.bids);
    out += R"(,"asks":)";
    append_rows(out, s.asks);
    out += '}';
    return out;
  }
  std::string operator()(const TradeUpdate& t) const {
    return fmt::format(R"({{"type":"trade","symbol":{},"time":{},"price":{},"size":{},"exchange":{}}})", symbol,
                       json_string(t.time), t.price, t.size, json_string(t.exchange));
  }
  std::string operator()(const RtVolumeUpdate& v) const {
    return fmt::format(R"({{"type":"rt_volume","symbol":{},"total_volume":{},"vwap":{}}})", symbol, v.total_volume,
                       v.vwap);
  }
  std::string operator()(const CompanyInfo& c) const {
    return fmt::format(R"({{"type":"contract_info","symbol":{},"long_name":{},"industry":{},"category":{}}})", symbol,
                       json_string(c.long_name), json_string(c.industry), json_string(c.category));
  }
  // Uses the event's own symbol, which is plain text and so is quoted here, unlike the member
  // `symbol`.
  std::string operator()(const LuldBandEvent& b) const {
    return fmt::format(R"({{"type":"Luld","data":{{"symbol":{},"limit_up":{},"limit_down":{},"indicator":{}}}}})",
                       json_string(b.symbol), b.limit_up, b.limit_down, json_string(b.indicator));
  }
  // This literal bypasses fmt, so its braces are not doubled.
  std::string operator()(const PingEvent&) const { return R"({"type":"Ping"})"; }
  std::string operator()(const StatusEvent& s) const {
    return fmt::format(R"({{"type":"Status","status":{},"message":{}}})", json_string(s.status),
                       json_string(s.message));
  }
};

}  // namespace

std::string json_string(std::string_view text) {
  // Indent -1 keeps the result on one line, and `replace` turns invalid UTF-8 into U+FFFD where
  // the default handler would throw.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode_event(const SimEvent& event, std::string_view symbol_json) {
  return std::visit(Encoder{symbol_json}, event);
}

}  // namespace quillmark::relay_sim
