/*
 * Answers two questions about a client from text alone, keeping no state: may it connect, and what
 * did it subscribe to. The upgrade check goes from target to path to key and stops at the first
 * failure, so an unknown path gets 404 whether or not its key is right. The subscribe check is
 * separate and works on a frame's text.
 */
#include "tools/relay-sim/access.hpp"

#include <array>

#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace quillmark::relay_sim {
namespace {

// Comparing digests instead of the keys keeps the time independent of where they differ and of
// the length of either.
bool same_key(std::string_view given, std::string_view required) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> a{};
  std::array<unsigned char, SHA256_DIGEST_LENGTH> b{};
  SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a.data());
  SHA256(reinterpret_cast<const unsigned char*>(required.data()), required.size(), b.data());
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Admission admit(std::string_view target, const std::optional<std::string>& required_key) {
  const auto url = boost::urls::parse_origin_form(target);
  if (!url) {
    return {std::nullopt, 404};
  }
  std::optional<Endpoint> endpoint;
  if (url->encoded_path() == l2_path) {
    endpoint = Endpoint::L2;
  } else if (url->encoded_path() == luld_path) {
    endpoint = Endpoint::Luld;
  } else {
    return {std::nullopt, 404};
  }
  if (required_key) {
    const auto params = url->params();
    const auto key = params.find("api_key");
    // The has_value test refuses a bare "?api_key", which has no "=" and so no value to compare.
    if (key == params.end() || !(*key).has_value || !same_key((*key).value, *required_key)) {
      return {std::nullopt, 401};
    }
  }
  return {endpoint, 101};
}

std::optional<std::string> subscribed_symbol(std::string_view frame) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the is_object test
  // below also rejects.
  const auto message = nlohmann::json::parse(frame, nullptr, false);
  if (!message.is_object()) {
    return std::nullopt;
  }
  const auto action = message.find("action");
  const auto symbol = message.find("symbol");
  if (action == message.end() || *action != "subscribe" || symbol == message.end() || !symbol->is_string()) {
    return std::nullopt;
  }
  auto text = symbol->get<std::string>();
  if (text.empty() || text.size() > 32) {
    return std::nullopt;
  }
  return text;
}

}  // namespace quillmark::relay_sim
