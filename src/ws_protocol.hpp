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
/// "snapshot": the inserts to replay into the depth queue, bids first, in array order.
struct SnapshotMessage {
  std::vector<DepthUpdate> inserts;
};

/// Everything one relay text frame can turn into.
using RelayMessage = std::variant<InvalidJson, IncompleteMessage, UnknownMessage, PingMessage, StatusMessage,
                                  DepthUpdate, TradeUpdate, RtVolumeUpdate, CompanyInfo, SnapshotMessage>;

/// Decodes one relay text frame. `parser` is reused across frames of one connection (one thread at a time).
/// Never throws for any input.
[[nodiscard]] RelayMessage decode_relay_message(simdjson::dom::parser& parser, std::string_view frame);

/// The inserts a "snapshot" object stands for: one per element of "bids", then of "asks", in array order.
[[nodiscard]] std::vector<DepthUpdate> replay_snapshot(simdjson::dom::object snapshot);

/// The subscribe message: {"action":"subscribe","symbol":"ABAT"}.
[[nodiscard]] std::string subscribe_message(std::string_view symbol);
/// The reply to a "Ping" message: {"action":"pong"}.
[[nodiscard]] std::string pong_message();

/// The relay (or LULD) URL with the API key appended as the percent-encoded `api_key` query parameter
/// (every byte but letters, digits and -._~ escaped, so the relay reads back the exact key);
/// the URL unchanged when there is no key.
[[nodiscard]] std::string url_with_api_key(std::string_view url, const std::optional<std::string>& api_key);

/// The URL for log lines: the whole value of every `api_key` query parameter replaced by asterisks.
[[nodiscard]] std::string mask_api_key(std::string_view url);

}  // namespace quillmark
