#pragma once
// Where a ws:// or wss:// URL leads, and the TLS client set-up for wss://: shared by the feeds' WebSocket
// client and the relay simulator's upstream connection.

#include <string>
#include <string_view>

#include <boost/asio/ssl/host_name_verification.hpp>

#include "src/result.hpp"

typedef struct ssl_st SSL;  // NOLINT(modernize-use-using): OpenSSL's own declaration

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace quillmark {

/// Where a ws:// or wss:// URL leads.
struct WsEndpoint {
  bool tls = false;
  std::string host;         ///< for name resolution and TLS checks (IPv6 without brackets)
  std::string port;         ///< the URL's, or 80 / 443
  std::string host_header;  ///< host and explicit port, as written in the URL
  std::string target;       ///< path and query
};

/// The endpoint of a ws:// or wss:// URL (scheme in any case); the error says why there is none
/// ("URL error: ...": not a URL, not ws:// or wss://, no host).
[[nodiscard]] Result<WsEndpoint> parse_ws_endpoint(std::string_view url);

/// Makes `context` a TLS client's: the system's CA store, and the peer's certificate verified.
void set_up_tls_client(boost::asio::ssl::context& context);

/// Names `host` in the TLS handshake of `ssl` (server name indication, which carries names only: an
/// address is left out). The error: "the server name cannot be set".
[[nodiscard]] Result<> set_tls_server_name(SSL* ssl, const std::string& host);

/// Prepares a TLS client stream (an Asio or Beast ssl stream) to reach `host`: its certificate must name
/// the host, and the handshake names it (see set_tls_server_name, whose error this gives).
template <class TlsStream>
[[nodiscard]] Result<> expect_tls_peer(TlsStream& stream, const std::string& host) {
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(host));
  return set_tls_server_name(stream.native_handle(), host);
}

}  // namespace quillmark
