/*
 * Runs a server inside the test process and talks to it over real loopback sockets. TestServer
 * fills a configuration with paths below its own TempDir, then creates and starts the server, and
 * tests pass its port() to the clients. The WebSocket, HTTP and plain TCP clients all open their
 * socket through connect_from, which fixes the address they connect from. A failed connect throws,
 * while a failed read comes back as a value such as nullopt or status 0.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace zarvo::server::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "zarvo-server-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's own buffer, and path_
  // can be set only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestServer::TestServer(std::function<void(ServerConfig&)> adjust) {
  cfg.listen_address = "127.0.0.1";
  cfg.port = 0;
  cfg.db_path = (dir.path() / "test.db").string();
  cfg.releases_dir = (dir.path() / "releases").string();
  cfg.logs_dir = (dir.path() / "logs").string();
  cfg.quiet = true;
  if (adjust) adjust(cfg);
  auto s = Server::create(cfg, clock);
  // If this throws, ~TestServer does not run, but dir is already built and its destructor still
  // removes the directory.
  if (!s) throw std::runtime_error(s.error().text);
  server = std::move(*s);
  server->start();
}

TestServer::~TestServer() { server.reset(); }

// Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A value of 0
// would switch the limit off, since a zero timeval means no timeout.
static void set_timeout(int fd, int timeout_ms) {
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

static void connect_from(tcp::socket& s, std::uint16_t port, const std::string& source,
                         int timeout_ms) {
  s.open(tcp::v4());
  s.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  set_timeout(s.native_handle(), timeout_ms);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

WsClient::WsClient(std::uint16_t port, const std::string& source, int timeout_ms) {
  connect_from(ws_.next_layer(), port, source, timeout_ms);
  ws_.handshake("127.0.0.1", "/ws");
}

void WsClient::send(const std::string& text) {
  ws_.text(true);
  ws_.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
  ws_.binary(true);
  ws_.write(asio::buffer(bytes));
}

std::optional<std::string> WsClient::read() {
  beast::flat_buffer buf;
  beast::error_code ec;
  ws_.read(buf, ec);
  if (ec) return std::nullopt;
  return beast::buffers_to_string(buf.data());
}

json WsClient::read_json() {
  auto t = read();
  if (!t) {
    ADD_FAILURE() << "no message from the server";
    return json();
  }
  json j = json::parse(*t, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << *t;
  return j;
}

// A close frame gives error::closed and a TCP end without one gives eof or connection_reset; all
// three count as closed. After 100 messages it gives up with false, so a server that keeps sending
// cannot hold the loop.
bool WsClient::closed_by_server() {
  for (int i = 0; i < 100; ++i) {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec == beast::websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::connection_reset) {
      return true;
    }
    if (ec) return false;  // timed out
  }
  return false;
}

json WsClient::reg(const std::string& uuid, const std::string& spwd, const std::string& token) {
  send_json({{"name", "box-" + uuid},
             {"plat", "linux"},
             {"pwd", ""},
             {"spwd", spwd},
             {"t", "reg"},
             {"token", token},
             {"uuid", uuid},
             {"ver", "0.1.0"}});
  return read_json();
}

void WsClient::close() {
  beast::error_code ec;
  ws_.close(beast::websocket::close_code::normal, ec);
}

json HttpReply::body_json() const {
  json j = json::parse(body, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << body;
  return j;
}

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers,
                       const std::string& source) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  connect_from(s, port, source, 5000);
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1");
  // set replaces a field of the same name, so a caller can override Host. prepare_payload must
  // follow the body because it derives Content-Length from it.
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD answer may announce a Content-Length but carries no body; without skip the read would
  // wait for bytes that never come.
  if (method == "HEAD") parser.skip(true);
  beast::error_code ec;
  http::read(s, buf, parser, ec);
  HttpReply r;
  if (ec) return r;
  auto res = parser.release();
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  // The map is case-sensitive and keeps the names as the server spelled them; of repeated fields
  // the last one stays.
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  return r;
}

HttpReply http_raw(std::uint16_t port, const std::string& request_text) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  connect_from(s, port, "127.0.0.1", 5000);
  asio::write(s, asio::buffer(request_text));
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(s, buf, res, ec);
  HttpReply r;
  if (ec) return r;
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  return r;
}

std::vector<int> http_burst(std::uint16_t port, const std::vector<HttpSend>& sends,
                            int timeout_ms) {
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> socks;
  for (const HttpSend& h : sends) {
    auto s = std::make_unique<tcp::socket>(ioc);
    connect_from(*s, port, h.source, timeout_ms);
    http::request<http::string_body> req{http::string_to_verb(h.method), h.target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = h.body;
    req.prepare_payload();
    beast::error_code ec;
    // After a write error the socket still takes its place, so the statuses stay in step with
    // sends; the later read decides the status.
    http::write(*s, req, ec);
    socks.push_back(std::move(s));
  }
  std::vector<int> out;
  for (auto& s : socks) {
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(*s, buf, res, ec);
    out.push_back(ec ? 0 : static_cast<int>(res.result_int()));
  }
  return out;
}

RawConnection::RawConnection(std::uint16_t port, const std::string& source) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  connect_from(s, port, source, 5000);
  // release gives up the descriptor without closing it, so it outlives the local socket and
  // io_context until the destructor closes it.
  fd_ = s.release();
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// MSG_NOSIGNAL turns a write to a closed connection into an ignored error instead of a SIGPIPE
// that would end the test program.
void RawConnection::send(const std::string& bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool RawConnection::closed_within(int timeout_ms) {
  set_timeout(fd_, timeout_ms);
  char buf[4096];
  for (;;) {
    // The peer's orderly end shows as 0 only after pending bytes are read, hence the loop. EAGAIN
    // or EWOULDBLOCK means the wait ran out with the connection still open.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace zarvo::server::test
