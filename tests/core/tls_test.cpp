// wss:// against a TLS WebSocket server on loopback whose self-signed certificate (for localhost and
// 127.0.0.1) the test makes the process's trusted store: the certificate chain and the host name are
// checked, and names are sent as SNI.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/runtime/runtime.hpp"
#include "src/ws_client.hpp"
#include "tests/support/support.hpp"

namespace quillmark::test {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Self-signed, CN and SAN localhost plus IP 127.0.0.1, valid until 2126. Test material only.
constexpr const char* certificate = R"(-----BEGIN CERTIFICATE-----
MIIBmjCCAUGgAwIBAgIUFk0og8fPiU5yYWMs7bQgh3WOcBUwCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJbG9jYWxob3N0MCAXDTI2MTIxNTE0Mjk0NFoYDzIxMjYxMTIx
MTQyOTQ0WjAUMRIwEAYDVQQDDAlsb2NhbGhvc3QwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAATRiMbI5kvz1Zwkb6RuhMIGP3wsclqEmq7TDlkdxO2F32dA8AcQ8iCz
+pH/7+0zWhj4DUF+i9ATccHAXv7TAk7Ao28wbTAdBgNVHQ4EFgQUtJcFE1+pcVRw
DreTusKqfE9VK+0wHwYDVR0jBBgwFoAUtJcFE1+pcVRwDreTusKqfE9VK+0wDwYD
VR0TAQH/BAUwAwEB/zAaBgNVHREEEzARgglsb2NhbGhvc3SHBH8AAAEwCgYIKoZI
zj0EAwIDRwAwRAIgYkSdNVzXOmqZPsPrlCOm4DCD5lDUho/L3zWN3xiGkHACIBas
17UhPdvx3N24MFSxUkExqYy589+u5sMM5HodKdLN
-----END CERTIFICATE-----
)";

constexpr const char* private_key = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgfZBccYdDORamiiqC
n6n93ZsvbgNAX0KG7TV7lFwdAkKhRANCAATRiMbI5kvz1Zwkb6RuhMIGP3wsclqE
mq7TDlkdxO2F32dA8AcQ8iCz+pH/7+0zWhj4DUF+i9ATccHAXv7TAk7A
-----END PRIVATE KEY-----
)";

// Serves TLS WebSocket connections one after the other on every loopback address, recording the name
// each client asked for (SNI) and the first text it sent.
class TlsServer {
 public:
  TlsServer() : acceptor_(context_, tcp::endpoint(tcp::v4(), 0)), port_(acceptor_.local_endpoint().port()) {
    tls_.use_certificate_chain(net::buffer(std::string_view(certificate)));
    tls_.use_private_key(net::buffer(std::string_view(private_key)), ssl::context::pem);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    // Wake the blocking accept with one last connection.
    stopping_ = true;
    net::io_context waker;
    tcp::socket knock(waker);
    beast::error_code ignored;
    knock.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_), ignored);
    thread_.join();
  }

  std::uint16_t port() const { return port_; }

  struct Seen {
    std::string server_name;
    std::string first_text;
  };
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    for (;;) {
      tcp::socket socket(context_);
      beast::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      websocket::stream<beast::ssl_stream<tcp::socket>> ws(std::move(socket), tls_);
      ws.next_layer().handshake(ssl::stream_base::server, error);
      if (error) continue;
      Seen seen;
      if (const char* name = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name)) {
        seen.server_name = name;
      }
      ws.accept(error);
      beast::flat_buffer buffer;
      if (!error) ws.read(buffer, error);
      if (!error) seen.first_text = beast::buffers_to_string(buffer.cdata());
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(seen));
      }
      ws.close(websocket::close_code::normal, error);
    }
  }

  net::io_context context_;
  ssl::context tls_{ssl::context::tls_server};
  tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

class Tls : public ::testing::Test {
 protected:
  // The client's TLS settings are made once per process from the default store, which SSL_CERT_FILE
  // replaces; no other test in this program uses wss://. The file goes with the scratch folder.
  static void SetUpTestSuite() {
    const auto file = scratch_dir() / "tls-test-ca.pem";
    std::ofstream(file) << certificate;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }

  std::string connect(const std::string& url) {
    auto opened = run(rt, WsConnection::open(url));
    if (!opened) return opened.error().message;
    const auto sent = run(rt, (*opened)->send_text("hello over tls"));
    run(rt, (*opened)->close());
    return sent ? std::string() : sent.error().message;
  }

  TlsServer server;
  runtime::Runtime rt;
};

TEST_F(Tls, AVerifiedServerGetsTheNameAndTheMessage) {
  EXPECT_EQ(connect(fmt::format("wss://localhost:{}/api/ws/l2", server.port())), "");
  EXPECT_EQ(connect(fmt::format("wss://127.0.0.1:{}/api/ws/l2", server.port())), "");
  ASSERT_TRUE(eventually([&] { return server.seen().size() == 2; }));
  const auto seen = server.seen();
  EXPECT_EQ(seen[0].server_name, "localhost");
  EXPECT_EQ(seen[0].first_text, "hello over tls");
  EXPECT_EQ(seen[1].server_name, "") << "an address is never sent as a server name";
  EXPECT_EQ(seen[1].first_text, "hello over tls");
}

TEST_F(Tls, ACertificateForAnotherHostIsRefused) {
  // 127.0.0.2 reaches the same server, but the certificate names neither it nor any name it could have.
  const auto error = connect(fmt::format("wss://127.0.0.2:{}/api/ws/l2", server.port()));
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
}  // namespace quillmark::test
