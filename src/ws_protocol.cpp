#include "src/ws_protocol.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>

#include <boost/url.hpp>
#include <nlohmann/json.hpp>

#include "src/feed_limits.hpp"
#include "src/utf8.hpp"

namespace quillmark {
namespace {

using simdjson::SUCCESS;
using simdjson::dom::element;
using simdjson::dom::object;

// The three value types of the feed. A member of any other JSON type reads as absent, and so does a
// number written with a fraction or exponent, or one above INT64_MAX, where an integer is asked for.

std::optional<std::int64_t> integer_value(simdjson::simdjson_result<element> member) {
  std::int64_t value = 0;
  if (member.get_int64().get(value) != SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> number_value(simdjson::simdjson_result<element> member) {
  double value = 0.0;
  if (member.get_double().get(value) != SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string_view> string_value(simdjson::simdjson_result<element> member) {
  std::string_view value;
  if (member.get_string().get(value) != SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> integer_member(const object& message, std::string_view key) {
  return integer_value(message.at_key(key));
}

std::optional<double> number_member(const object& message, std::string_view key) {
  return number_value(message.at_key(key));
}

std::optional<std::string_view> string_member(const object& message, std::string_view key) {
  return string_value(message.at_key(key));
}

// True when `member` is a string naming another symbol than `symbol` (ASCII case aside); an absent member,
// one of another type, or an empty `symbol` names none.
bool names_other_symbol(simdjson::simdjson_result<element> member, std::string_view symbol) {
  if (symbol.empty()) return false;
  const auto named = string_value(member);
  return named && !same_symbol(*named, symbol);
}

OtherSymbolMessage other_symbol(simdjson::simdjson_result<element> member) {
  return OtherSymbolMessage{cut_text(string_value(member).value_or(""), limits::venue_chars)};
}

// Positions and operations are 32-bit on the broker side: keep the low 32 bits, two's complement.
std::int32_t narrow_to_32_bits(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

DepthOperation operation_from_wire(std::int32_t code) {
  switch (code) {
    case 0: return DepthOperation::Insert;
    case 2: return DepthOperation::Delete;
    default: return DepthOperation::Update;
  }
}

Side side_from_wire(std::string_view name) { return name == "bid" ? Side::Bid : Side::Ask; }

// The members of a depth record, found in one pass over the record: the busiest message, and looking
// each member up scanned the record once per member. As with a lookup, the first of two members of the
// same name counts; a member not there stays an error.
struct DepthMembers {
  simdjson::simdjson_result<element> position{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> operation{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> side{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> price{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> size{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> exchange{simdjson::NO_SUCH_FIELD};
  simdjson::simdjson_result<element> symbol{simdjson::NO_SUCH_FIELD};

  explicit DepthMembers(const object& message) {
    for (const auto [key, value] : message) {
      if (key == "position")
        take(position, value);
      else if (key == "operation")
        take(operation, value);
      else if (key == "side")
        take(side, value);
      else if (key == "price")
        take(price, value);
      else if (key == "size")
        take(size, value);
      else if (key == "exchange")
        take(exchange, value);
      else if (key == "symbol")
        take(symbol, value);
    }
  }

 private:
  static void take(simdjson::simdjson_result<element>& member, element value) {
    if (member.error() != SUCCESS) member = simdjson::simdjson_result<element>(element(value));
  }
};

// Whether a depth record of `operation` and `size` keeps a row (the book removes on a Delete or a size of 0).
bool stores_row(std::int64_t operation, std::int64_t size) {
  return operation_from_wire(narrow_to_32_bits(operation)) != DepthOperation::Delete && size != 0;
}

RelayMessage build_depth(const object& message, std::string_view symbol) {
  const DepthMembers members(message);
  const auto position = integer_value(members.position);
  const auto operation = integer_value(members.operation);
  const auto side = string_value(members.side);
  const auto price = number_value(members.price);
  const auto size = integer_value(members.size);
  if (!position || !operation || !side || !price || !size) {
    return IncompleteMessage{};
  }
  if (names_other_symbol(members.symbol, symbol)) return other_symbol(members.symbol);
  if (stores_row(*operation, *size) && !limits::possible_price(*price)) return ImpossiblePriceMessage{*price};
  DepthUpdate update;
  update.exchange = cut_text(string_value(members.exchange).value_or(""), limits::venue_chars);
  update.price = *price;
  update.size = *size;
  update.position = narrow_to_32_bits(*position);
  update.side = side_from_wire(*side);
  update.operation = operation_from_wire(narrow_to_32_bits(*operation));
  return update;
}

RelayMessage build_trade(const object& message, std::string_view symbol) {
  const auto time = string_member(message, "time");
  const auto price = number_member(message, "price");
  const auto size = integer_member(message, "size");
  if (!time || !price || !size) {
    return IncompleteMessage{};
  }
  if (names_other_symbol(message.at_key("symbol"), symbol)) return other_symbol(message.at_key("symbol"));
  if (!limits::possible_price(*price)) return ImpossiblePriceMessage{*price};
  return TradeUpdate{cut_text(*time, limits::trade_time_chars), *price, *size,
                     cut_text(string_member(message, "exchange").value_or(""), limits::venue_chars)};
}

RelayMessage build_rt_volume(const object& message, std::string_view symbol) {
  const auto total_volume = number_member(message, "total_volume");
  const auto vwap = number_member(message, "vwap");
  if (!total_volume || !vwap) {
    return IncompleteMessage{};
  }
  if (names_other_symbol(message.at_key("symbol"), symbol)) return other_symbol(message.at_key("symbol"));
  return RtVolumeUpdate{*total_volume, *vwap};
}

RelayMessage build_company_info(const object& message, std::string_view symbol) {
  const auto long_name = string_member(message, "long_name");
  const auto industry = string_member(message, "industry");
  const auto category = string_member(message, "category");
  if (!long_name || !industry || !category) {
    return IncompleteMessage{};
  }
  if (names_other_symbol(message.at_key("symbol"), symbol)) return other_symbol(message.at_key("symbol"));
  return CompanyInfo{cut_text(*long_name, limits::company_name_chars),
                     cut_text(*industry, limits::company_detail_chars),
                     cut_text(*category, limits::company_detail_chars)};
}

// An optional member given as null counts as absent, as JSON writers often put it.
bool absent_or_null(const simdjson::simdjson_result<element>& member) {
  return member.error() != SUCCESS || member.is_null();
}

enum class RowVerdict : std::uint8_t { usable, malformed, other_symbol, impossible_price };

// One snapshot row: an object with a "price" number and a "size" integer, and "position", "side" and
// "exchange" of their types when given. Anything else is malformed: replayed, it would insert a made-up
// row (price 0, size 0: a delete) at position 0 and remove a real one.
RowVerdict snapshot_insert(const element& row, std::string_view array_side, std::string_view symbol,
                           DepthUpdate& update) {
  object fields;
  if (row.get_object().get(fields) != SUCCESS) return RowVerdict::malformed;
  const auto price = number_member(fields, "price");
  const auto size = integer_member(fields, "size");
  const auto position_member = fields.at_key("position");
  const auto side_member = fields.at_key("side");
  const auto exchange_member = fields.at_key("exchange");
  const auto position = integer_value(position_member);
  const auto side = string_value(side_member);
  const auto exchange = string_value(exchange_member);
  if (!price || !size || (!position && !absent_or_null(position_member)) || (!side && !absent_or_null(side_member)) ||
      (!exchange && !absent_or_null(exchange_member))) {
    return RowVerdict::malformed;
  }
  if (names_other_symbol(fields.at_key("symbol"), symbol)) return RowVerdict::other_symbol;
  if (*size != 0 && !limits::possible_price(*price)) return RowVerdict::impossible_price;
  update.operation = DepthOperation::Insert;
  update.position = narrow_to_32_bits(position.value_or(0));
  update.side = side_from_wire(side.value_or(array_side));
  update.price = *price;
  update.size = *size;
  update.exchange = cut_text(exchange.value_or(""), limits::venue_chars);
  return RowVerdict::usable;
}

// Parameter names are compared without regard to case, so a hand-written API_KEY is hidden as well.
bool is_api_key_name(std::string_view name) {
  static constexpr std::string_view api_key = "api_key";
  return std::equal(name.begin(), name.end(), api_key.begin(), api_key.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

constexpr std::string_view masked_value = "****";

// For text Boost.URL cannot read as a URL: hide whatever follows each "api_key=" up to the next '&' or '#',
// and a password between "://user:" and the next '@'.
std::string mask_by_scan(std::string_view text) {
  std::string unmasked(text);
  if (const auto scheme_end = unmasked.find("://"); scheme_end != std::string::npos) {
    const auto authority = scheme_end + 3;
    const auto authority_end = std::min(unmasked.find_first_of("/?#", authority), unmasked.size());
    const auto at = unmasked.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= authority) {
      const auto colon = unmasked.find(':', authority);
      if (colon < at) unmasked.replace(colon + 1, at - colon - 1, masked_value);
    }
  }
  text = unmasked;
  static constexpr std::string_view marker = "api_key=";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= marker.size() && is_api_key_name(text.substr(i, marker.size() - 1)) &&
        text[i + marker.size() - 1] == '=') {
      out.append(text.substr(i, marker.size()));
      i += marker.size();
      const std::size_t end = std::min(text.find_first_of("&#", i), text.size());
      out.append(masked_value);
      i = end;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

}  // namespace

RelayMessage decode_relay_message(simdjson::dom::parser& parser, std::string_view frame, std::string_view symbol) {
  if (frame.empty()) {
    return InvalidJson{};
  }
  // The DOM parser validates the whole frame, members the program never reads included.
  element root;
  if (parser.parse(frame.data(), frame.size()).get(root) != SUCCESS) {
    return InvalidJson{};
  }
  object message;
  std::string_view type;
  if (root.get_object().get(message) != SUCCESS || message.at_key("type").get_string().get(type) != SUCCESS) {
    return UnknownMessage{};
  }
  if (type == "depth") {
    return build_depth(message, symbol);
  }
  if (type == "trade") {
    return build_trade(message, symbol);
  }
  if (type == "rt_volume") {
    return build_rt_volume(message, symbol);
  }
  if (type == "contract_info") {
    return build_company_info(message, symbol);
  }
  if (type == "snapshot") {
    if (names_other_symbol(message.at_key("symbol"), symbol)) return other_symbol(message.at_key("symbol"));
    return replay_snapshot(message, symbol);
  }
  if (type == "Ping") {
    return PingMessage{};
  }
  if (type == "Status") {
    return StatusMessage{};
  }
  return UnknownMessage{};
}

SnapshotMessage replay_snapshot(simdjson::dom::object snapshot, std::string_view symbol) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> sides{
      {{"bids", "bid"}, {"asks", "ask"}}};
  SnapshotMessage replay;
  for (const auto& [array_name, array_side] : sides) {
    simdjson::dom::array rows;
    if (snapshot.at_key(array_name).get_array().get(rows) != SUCCESS) {
      continue;
    }
    replay.inserts.reserve(replay.inserts.size() + rows.size());
    for (const element row : rows) {
      DepthUpdate update;
      switch (snapshot_insert(row, array_side, symbol, update)) {
        case RowVerdict::usable: replay.inserts.push_back(std::move(update)); break;
        case RowVerdict::malformed: ++replay.malformed; break;
        case RowVerdict::other_symbol: ++replay.other_symbol; break;
        case RowVerdict::impossible_price: ++replay.impossible_price; break;
      }
    }
  }
  return replay;
}

bool same_symbol(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  });
}

std::string subscribe_message(std::string_view symbol) {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["action"] = "subscribe";
  message["symbol"] = std::string(symbol);
  // Invalid UTF-8 in the symbol becomes U+FFFD instead of an exception.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pong_message() {
  nlohmann::ordered_json message = nlohmann::ordered_json::object();
  message["action"] = "pong";
  return message.dump();
}

namespace {

// A modifiable copy of `view`. Boost.URL 1.81 counts two parameters in an empty query that a fragment
// follows ("ws://h/p?#f"), and walking them reads past the end of the URL; setting the query again
// makes the copy count it afresh.
boost::urls::url copy_url(boost::urls::url_view view) {
  boost::urls::url copy(view);
  if (copy.has_query()) copy.set_encoded_query(copy.encoded_query());
  return copy;
}

}  // namespace

std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key) {
  if (!api_key) {
    return std::string(url);
  }
  // Escape everything but the unreserved characters: '&', '#', '=', '+' and blanks then cannot split the
  // key into further parameters or a fragment, whether the relay decodes '+' as a blank or not.
  const std::string encoded_key = boost::urls::encode(*api_key, boost::urls::unreserved_chars);
  if (const auto parsed = boost::urls::parse_uri_reference(url)) {
    auto result = copy_url(*parsed);
    result.encoded_params().append({"api_key", encoded_key});
    return std::string(result.buffer());
  }
  // Not a URL Boost.URL can read (connecting to it will fail anyway): add the parameter by hand, before
  // any fragment.
  const std::size_t fragment = std::min(url.find('#'), url.size());
  const std::string_view head = url.substr(0, fragment);
  std::string result(head);
  result += head.find('?') == std::string_view::npos ? "?api_key=" : "&api_key=";
  result += encoded_key;
  result += url.substr(fragment);
  return result;
}

std::string mask_url_secrets(std::string_view url) {
  const auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) {
    return mask_by_scan(url);
  }
  auto result = copy_url(*parsed);
  if (result.has_password()) result.set_encoded_password(masked_value);
  auto params = result.encoded_params();
  for (auto it = params.begin(); it != params.end(); ++it) {
    const auto param = *it;
    if (param.has_value && is_api_key_name(param.key.decode())) {
      it = params.set(it, masked_value);
    }
  }
  return std::string(result.buffer());
}

}  // namespace quillmark
