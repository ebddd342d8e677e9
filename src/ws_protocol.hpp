#pragma once
// The relay's wire protocol: what the program sends, how each inbound text frame becomes a record,
// and the connection URL with its API key.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "src/book.hpp"
#include "src/ibkr.hpp"

namespace quillmark {

/// The frame was not valid JSON: ignored without a log line.
struct InvalidJson {};
/// A data message lacking a required member or with one of the wrong type: dropped silently.
struct IncompleteMessage {};
/// Not an object, no string "type", or a type the program does not know: a debug line, no effect.
struct UnknownMessage {};
/// "Ping": answer with the pong message.
struct PingMessage {};
/// "Status": a debug line with the whole text.
struct StatusMessage {};
/// A data message whose string "symbol" names another symbol than the subscribed one: refused and counted.
struct OtherSymbolMessage {
  std::string symbol;  ///< the symbol it named, cut to a venue's length
};
/// A depth record that would store a row, or a print, at a price no US stock has (`limits::possible_price`):
/// refused and counted. A record that removes a row carries no price that matters and is never refused for it.
struct ImpossiblePriceMessage {
  double price = 0.0;  ///< the price it gave
};
/// "snapshot": the inserts to replay into the depth queue, bids first, in array order, and the rows left out.
struct SnapshotMessage {
  std::vector<DepthUpdate> inserts;
  std::size_t malformed = 0;         ///< rows that are not objects or lack a usable price or size
  std::size_t other_symbol = 0;      ///< rows that name another symbol
  std::size_t impossible_price = 0;  ///< rows at a price no US stock has
};

/// Everything one relay text frame can turn into.
using RelayMessage =
    std::variant<InvalidJson, IncompleteMessage, UnknownMessage, PingMessage, StatusMessage, DepthUpdate, TradeUpdate,
                 RtVolumeUpdate, CompanyInfo, SnapshotMessage, OtherSymbolMessage, ImpossiblePriceMessage>;

/// Decodes one relay text frame for a subscription to `symbol`: a data message (or snapshot row) whose
/// "symbol" member is a string naming another symbol (compared without regard to ASCII case) is refused; one
/// without a string "symbol" is taken as the subscribed symbol's; an empty `symbol` refuses none. Texts are cut
/// to the lengths of src/feed_limits.hpp. `parser` is reused across frames of one connection (one thread at a
/// time). Never throws for any input.
[[nodiscard]] RelayMessage decode_relay_message(simdjson::dom::parser& parser, std::string_view frame,
                                                std::string_view symbol = {});

/// The inserts a "snapshot" object stands for: one per usable element of "bids", then of "asks", in array
/// order. An element that is not an object, has a member of the wrong type, or lacks "price" or "size" is left
/// out and counted as malformed, so it can never remove a real row; a missing "position" is position 0.
[[nodiscard]] SnapshotMessage replay_snapshot(simdjson::dom::object snapshot, std::string_view symbol = {});

/// Whether two symbols are the same, ASCII case aside: how a record's or a band's "symbol" is compared with
/// the subscribed one.
[[nodiscard]] bool same_symbol(std::string_view a, std::string_view b);

/// The subscribe message: {"action":"subscribe","symbol":"ABAT"}.
[[nodiscard]] std::string subscribe_message(std::string_view symbol);
/// The reply to a "Ping" message: {"action":"pong"}.
[[nodiscard]] std::string pong_message();

/// The relay (or LULD) URL with the API key appended as the percent-encoded `api_key` query parameter
/// (every byte but letters, digits and -._~ escaped, so the relay reads back the exact key);
/// the URL unchanged when there is no key.
[[nodiscard]] std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key);

/// The URL for log lines: the whole value of every `api_key` query parameter, and the password of a
/// `user:password@` part, replaced by asterisks.
[[nodiscard]] std::string mask_url_secrets(std::string_view url);

}  // namespace quillmark
