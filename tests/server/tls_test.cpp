// TLS on the one port: a certificate made here, then https and wss against it.
#include "support.h"

#include <gtest/gtest.h>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "common/test_cert.h"

namespace zarvo::server::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using zarvo::test::make_certificate;
using tcp = asio::ip::tcp;

// Gives each test its own certificate, a server that uses it and a client context that trusts it.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files must exist before the server is created, because creating one with missing
    // certificate files fails.
    make_certificate(certs.path() / "cert.pem", certs.path() / "key.pem");
    ts = std::make_unique<TestServer>([this](ServerConfig& c) {
      c.tls_cert = (certs.path() / "cert.pem").string();
      c.tls_key = (certs.path() / "key.pem").string();
    });
    // The server's own certificate serves as the trust root, so with verify_peer the handshake
    // fails if the server presents an unrelated one.
    client_ctx.load_verify_file((certs.path() / "cert.pem").string());
    client_ctx.set_verify_mode(ssl::verify_peer);
  }

  // Returns a stream whose TLS handshake is done, ready for HTTP or a WebSocket upgrade. A failure
  // throws and so fails the test. The caller's io_context must outlive the stream.
  beast::ssl_stream<beast::tcp_stream> connect(asio::io_context& ioc) {
    beast::ssl_stream<beast::tcp_stream> s(ioc, client_ctx);
    beast::get_lowest_layer(s).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(s).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), ts->port()));
    s.handshake(ssl::stream_base::client);
    return s;
  }

  // Declared before ts, so the server is destroyed before its certificate directory is removed.
  TempDir certs;
  std::unique_ptr<TestServer> ts;
  ssl::context client_ctx{ssl::context::tls_client};
};

TEST_F(Tls, HttpsAnswersTheApi) {
  asio::io_context ioc;
  auto s = connect(ioc);
  beast::http::request<beast::http::string_body> req{beast::http::verb::get, "/updates/latest.json",
                                                     11};
  req.set(beast::http::field::host, "127.0.0.1");
  beast::http::write(s, req);
  beast::flat_buffer buf;
  beast::http::response<beast::http::string_body> res;
  // This overload throws when the exchange fails, so getting as far as a status already shows that
  // TLS worked in both directions.
  beast::http::read(s, buf, res);
  EXPECT_EQ(res.result_int(), 404u) << "no release yet, but answered over TLS";
}

// The host registers with an empty password and reads an id and a password from the reply; the
// controller sends these two in its req to be paired. The host's stream stays open throughout, as
// it lives to the end of the test.
TEST_F(Tls, WssRegistersAndPairs) {
  asio::io_context ioc;
  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> host(connect(ioc));
  host.handshake("127.0.0.1", "/ws");
  host.write(asio::buffer(json{{"t", "reg"}, {"uuid", "tls-dev"}, {"pwd", ""}}.dump()));
  beast::flat_buffer buf;
  host.read(buf);
  json reg = json::parse(beast::buffers_to_string(buf.data()));
  EXPECT_EQ(reg.value("t", ""), "reg-ok");

  beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>> ctl(connect(ioc));
  ctl.handshake("127.0.0.1", "/ws");
  ctl.write(asio::buffer(json{{"t", "req"}, {"to", reg["id"]}, {"pwd", reg["pwd"]}}.dump()));
  beast::flat_buffer cbuf;
  ctl.read(cbuf);
  EXPECT_EQ(json::parse(beast::buffers_to_string(cbuf.data())).value("t", ""), "paired");
}

// http_request leaves the status at 0 whenever it cannot read an HTTP response, so a dropped
// connection and a TLS alert both satisfy this test.
TEST_F(Tls, PlainTextClientIsRefused) {
  auto r = http_request(ts->port(), "GET", "/updates/latest.json");
  EXPECT_EQ(r.status, 0) << "no HTTP answer without TLS";
}

// TLS 1.2 is spoken only with forward-secret key exchange and authenticated encryption: a client
// that offers nothing else gets no connection.
TEST_F(Tls, Tls12OnlyWithEcdheAndAead) {
  struct {
    const char* ciphers;
    bool connects;
  } cases[] = {
      {"AES128-SHA", false},              // RSA key exchange, CBC
      {"AES128-GCM-SHA256", false},       // AEAD, but no forward secrecy
      {"ECDHE-ECDSA-AES128-SHA", false},  // forward secret, but CBC
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
  };
  for (const auto& c : cases) {
    ssl::context ctx{ssl::context::tls_client};
    ctx.load_verify_file((certs.path() / "cert.pem").string());
    ctx.set_verify_mode(ssl::verify_peer);
    // The cipher list below governs TLS 1.2 and older only. Without this cap the client could
    // agree on TLS 1.3 with its separate suites, and the rows that expect a refusal would connect.
    SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    // Stops if the local OpenSSL does not know the cipher; otherwise a refusal could come from the
    // client's own setup. The ECDSA rows that must connect also need a certificate with an
    // elliptic curve key.
    ASSERT_EQ(SSL_CTX_set_cipher_list(ctx.native_handle(), c.ciphers), 1) << c.ciphers;
    asio::io_context ioc;
    beast::ssl_stream<beast::tcp_stream> st(ioc, ctx);
    beast::get_lowest_layer(st).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(st).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), ts->port()));
    beast::error_code ec;
    st.handshake(ssl::stream_base::client, ec);
    EXPECT_EQ(!ec, c.connects) << c.ciphers << ": " << ec.message();
  }
}

TEST(TlsConfig, MissingFilesAreReported) {
  TempDir d;
  ServerConfig c;
  c.listen_address = "127.0.0.1";
  c.port = 0;
  c.db_path = (d.path() / "db").string();
  c.logs_dir = (d.path() / "logs").string();
  c.tls_cert = (d.path() / "none.pem").string();
  c.tls_key = (d.path() / "none.key").string();
  c.quiet = true;
  // The other paths lie in a fresh directory, so the certificate and key are what is missing;
  // checking the text for "TLS" keeps an unrelated failure from passing.
  auto s = Server::create(c);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().text.find("TLS"), std::string::npos) << s.error().text;
}

}  // namespace
}  // namespace zarvo::server::test
