#include "src/ws_endpoint.hpp"

#include <algorithm>
#include <cctype>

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
  endpoint.host = parsed->host_address();
  endpoint.port = parsed->has_port() && !parsed->port().empty() ? std::string(parsed->port())
                                                                 : std::string(endpoint.tls ? "443" : "80");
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
