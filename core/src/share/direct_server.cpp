// The direct-LAN endpoint: a small HTTP server with one WebSocket route, "/ws". A controller on
// the local network sends its offer there (with the host's direct password) and gets the answer;
// the host then streams to it exactly as in server mode.
#include <sodium.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <thread>

#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/watch.h"
#include "protocol/json_io.h"
#include "protocol/signaling.h"
#include "rtc/peer_connection.h"
#include "share/peer.h"
#include "share/sdp.h"
#include "share/share_runs.h"
#include "share/share_state.h"
#include "share/streaming.h"

namespace zarvo::share {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
constexpr std::size_t kMaxHeader = 16 * 1024;
// Failed password attempts per source address: more than this many within the window and the
// address is refused until the window has passed.
constexpr int kMaxFailures = 5;
constexpr std::chrono::seconds kFailureWindow{60};
constexpr const char* kTooManyAttempts = "尝试次数过多，请稍后再试";

// Process-wide slots live until the process ends: never destroyed, so no exit-time destructor
// races a runtime thread that still uses them.
std::mutex& g_stop_mutex = *new std::mutex;
std::optional<WatchSender<bool>>& g_stop = *new std::optional<WatchSender<bool>>;  // STOP_TX

std::mutex& g_pwd_mutex = *new std::mutex;
std::string& g_direct_password = *new std::string;  // guarded by g_pwd_mutex; made on first use when not set

std::string random_password() {
  // Unambiguous characters only: no 0/O, 1/l/I.
  static constexpr char kAlphabet[] = "23456789abcdefghijkmnpqrstuvwxyz";
  if (sodium_init() < 0) return "zarvo";
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)]);
  return out;
}

bool same_password(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

class FailureLimiter {
 public:
  bool blocked(const std::string& addr) {
    std::lock_guard lock(m_);
    prune(addr);
    return failures_[addr].size() > static_cast<std::size_t>(kMaxFailures);
  }
  void record(const std::string& addr) {
    std::lock_guard lock(m_);
    failures_[addr].push_back(std::chrono::steady_clock::now());
    if (failures_.size() > 4096) failures_.erase(failures_.begin());  // bounded memory
  }

 private:
  void prune(const std::string& addr) {
    auto& q = failures_[addr];
    const auto now = std::chrono::steady_clock::now();
    while (!q.empty() && now - q.front() > kFailureWindow) q.pop_front();
  }
  std::mutex m_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures_;
};

FailureLimiter& limiter() {
  static auto* l = new FailureLimiter();
  return *l;
}

using Ws = websocket::stream<beast::tcp_stream>;

asio::awaitable<bool> ws_send(Ws& ws, std::string text) {
  error_code ec;
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

asio::awaitable<void> ws_close(Ws& ws) {
  error_code ec;
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
  co_await ws.async_close(websocket::close_code::normal,
                          asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> run_direct_session(Ws ws, ShareState st, std::string peer_addr) {
  logf("[被控] 主控端连入信令\n");
  // Wait for the offer; everything else is skipped.
  std::optional<protocol::DirectOffer> offer;
  while (!offer) {
    beast::flat_buffer buf;
    error_code ec;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!ws.got_text()) continue;
    auto msg = protocol::read_json(beast::buffers_to_string(buf.data()));
    if (msg) offer = protocol::read_direct_offer(*msg);
  }
  // The controller must know the direct password; failures are limited per source address.
  if (limiter().blocked(peer_addr)) {
    logf("[被控] 直连密码错误次数过多，拒绝 {}\n", peer_addr);
    auto refusal = ws_send(ws, protocol::refused_text(kTooManyAttempts));
    co_await std::move(refusal);
    co_await ws_close(ws);
    co_return;
  }
  if (!offer->pwd || !same_password(*offer->pwd, st->direct_password)) {
    limiter().record(peer_addr);
    logf("[被控] 直连密码错误，拒绝 {}\n", peer_addr);
    auto refusal = ws_send(ws, protocol::refused_text(protocol::kWrongPasswordText));
    co_await std::move(refusal);
    co_await ws_close(ws);
    co_return;
  }

  auto peer = build_pc(st);
  if (!peer) {
    logf("[被控] PC 初始化失败: {}\n", peer.error().text);
    co_await ws_close(ws);
    co_return;
  }
  auto answering = answer_offer(peer->pc, offer->sdp);
  auto answer = co_await std::move(answering);
  if (!answer) {
    logf("[被控] 应答失败: {}\n", answer.error().text);
    co_await peer->pc->close();
    co_await ws_close(ws);
    co_return;
  }
  auto sending = ws_send(ws, protocol::direct_answer_text(answer.value()));
  if (!co_await std::move(sending)) {
    co_await peer->pc->close();
    co_return;
  }
  const std::uint8_t pt = payload_type_from_sdp(answer.value());
  logf("[被控] H264 payload type = {}\n", pt);
  auto streaming = stream_until_over(st, peer->pc, peer->track, pt, st->session_limit);
  co_await std::move(streaming);
  co_await ws_close(ws);
}

asio::awaitable<void> http_session(tcp::socket socket, ShareState st) {
  beast::tcp_stream stream(std::move(socket));
  error_code ec;
  const std::string peer_addr = stream.socket().remote_endpoint(ec).address().to_string();
  beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeader);
  parser.body_limit(kMaxHeader);
  stream.expires_after(std::chrono::seconds(30));
  co_await http::async_read(stream, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto req = parser.release();
  auto reply = [&](http::status status) -> asio::awaitable<void> {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.keep_alive(false);
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    res.prepare_payload();
    error_code wec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, wec));
    stream.socket().shutdown(tcp::socket::shutdown_both, wec);
  };
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/ws") {
    co_await reply(http::status::not_found);
    co_return;
  }
  if (req.method() != http::verb::get) {
    co_await reply(http::status::method_not_allowed);
    co_return;
  }
  if (!websocket::is_upgrade(req)) {
    co_await reply(http::status::bad_request);
    co_return;
  }
  stream.expires_never();
  Ws ws(std::move(stream));
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(kMaxMessage);
  co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto session = run_direct_session(std::move(ws), std::move(st), peer_addr);
  co_await std::move(session);
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, ShareState st,
                            WatchReceiver<bool> stop, std::uint16_t port) {
  logf("[被控] 直连信令监听 0.0.0.0:{}\n", port);
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto next = (stop.changed() || acceptor->async_accept(asio::as_tuple(asio::use_awaitable)));
    auto r = co_await std::move(next);
    if (r.index() == 0) break;
    auto [ec, socket] = std::get<1>(std::move(r));
    if (ec) {
      if (!acceptor->is_open()) break;
      continue;  // e.g. too many open files: try the next one
    }
    asio::co_spawn(ex, http_session(std::move(socket), st), asio::detached);
  }
  error_code ignored;
  acceptor->close(ignored);
  // A stop also ends the sessions that are streaming: sharing is off.
  st->session_over.send(true);
}

}  // namespace

void set_direct_password(std::string pwd) {
  std::lock_guard lock(g_pwd_mutex);
  g_direct_password = std::move(pwd);
}

std::string direct_password() {
  std::lock_guard lock(g_pwd_mutex);
  if (g_direct_password.empty()) g_direct_password = random_password();
  return g_direct_password;
}

Result<void> start_share(std::uint16_t port, std::size_t max_width) {
  auto [over_tx, over_rx] = make_watch(false);
  auto st = make_share_state(max_width, over_tx, direct_password());
  if (!st) return st.error();

  // Bind before returning, so the caller learns of a port in use.
  auto acceptor = std::make_shared<tcp::acceptor>(RT().executor());
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error(ec.message());

  set_current_share_state(st.value());
  auto [stop_tx, stop_rx] = make_watch(false);
  {
    std::optional<WatchSender<bool>> old;
    std::lock_guard lock(g_stop_mutex);
    old = std::exchange(g_stop, stop_tx);
  }
  std::thread([acceptor, st = st.value(), stop_rx = stop_rx, port]() mutable {
    try {
      block_on(serve(acceptor, std::move(st), std::move(stop_rx), port));
    } catch (const std::exception& e) {
      elogf("[被控] 信令服务退出: {}\n", e.what());
    }
  }).detach();
  return ok();
}

void stop_share() {
  std::lock_guard lock(g_stop_mutex);
  if (g_stop) g_stop->send(true);
}

}  // namespace zarvo::share
