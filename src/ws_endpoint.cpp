#include "src/ws_endpoint.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/url/parse.hpp>

namespace quillmark {

Result<WsEndpoint> parse_ws_endpoint(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("URL error: " + parsed.error().message());
  std::string scheme(parsed->scheme());
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  WsEndpoint endpoint;
  if (scheme == "wss") {
    endpoint.tls = true;
  } else if (scheme != "ws") {
    return fail("URL error: URL scheme not supported");
  }
  if (!parsed->has_authority() || parsed->encoded_host().empty()) {
    return fail("URL error: No host name in the URL");
  }
  // Boost.URL 1.81 ends the port at its first non-digit and reads the rest as a path ("h:8o/x" is port 8, path
  // "o/x"); after a host a path must start with '/', so such text is not a port.
  if (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')) {
    return fail("URL error: the port is not a number");
  }
  endpoint.host = parsed->host_address();
  if (parsed->has_port() && !parsed->port().empty()) {
    // Boost.URL keeps only the low 16 bits of a larger number (99999 would be port 34463): check the text.
    const std::string_view port = parsed->port();  // digits only, by Boost.URL's grammar
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535) {
      return fail("URL error: port out of range");
    }
    endpoint.port = std::string(port);
  } else {
    endpoint.port = endpoint.tls ? "443" : "80";
  }
  endpoint.host_header = std::string(parsed->encoded_host_and_port());
  endpoint.target = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
  if (parsed->has_query()) endpoint.target += "?" + std::string(parsed->encoded_query());
  return endpoint;
}

void set_up_tls_client(boost::asio::ssl::context& context) {
  context.set_default_verify_paths();
  context.set_verify_mode(boost::asio::ssl::verify_peer);
}

Result<> set_tls_server_name(SSL* ssl, const std::string& host) {
  boost::system::error_code not_an_address;
  (void)boost::asio::ip::make_address(host, not_an_address);
  if (not_an_address && SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return fail("the server name cannot be set");
  }
  return {};
}

}  // namespace quillmark
