// The direct-LAN endpoint: a small HTTP server with one WebSocket route, "/ws". A controller on
// the local network sends its offer there (with the host's direct password) and gets the answer;
// the host then streams to it exactly as in server mode. "/" serves the browser controller, so a
// browser on the LAN needs nothing installed.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "lib/log.h"
#include "lib/runtime.h"
#include "lib/watch.h"
#include "protocol/json_io.h"
#include "protocol/signaling.h"
#include "rtc/peer_connection.h"
#include "share/direct_guard.h"
#include "share/answer_and_stream.h"
#include "share/share_runs.h"
#include "share/share_state.h"
#include "web_http.h"

namespace zarvo::share {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr std::size_t kMaxMessage = 64 * 1024 * 1024;
// Until the password is accepted: an offer with its candidates is a few kB. Larger messages end
// the connection before they are read into memory, let alone parsed.
constexpr std::size_t kMaxUnauthMessage = 256 * 1024;
constexpr std::size_t kMaxHeader = 16 * 1024;
// A connection must have sent its request and its offer within this time.
constexpr std::chrono::seconds kUnauthDeadline{10};
// How long a stopped run waits for its connections to end, and how often it looks.
constexpr std::chrono::milliseconds kConnectionsEndWait{3000};
constexpr std::chrono::milliseconds kConnectionsPoll{20};

using Ws = websocket::stream<beast::tcp_stream>;

asio::awaitable<Result<void>> ws_send(Ws& ws, std::string text) {
  error_code ec;
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  co_return ok();
}

asio::awaitable<void> ws_close(Ws& ws) {
  error_code ec;
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(2));
  co_await ws.async_close(websocket::close_code::normal,
                          asio::redirect_error(asio::use_awaitable, ec));
}

// The controller's own WebSocket: the answer goes out as a direct answer; a refusal tells the
// controller why instead of only letting it see the connection end. Nothing is read while
// streaming: the peer connection's state ends the session.
class DirectLink final : public ControllerLink {
 public:
  explicit DirectLink(Ws& ws) : ws_(ws) {}
  asio::awaitable<Result<void>> send_answer(std::string sdp) override {
    auto sending = ws_send(ws_, protocol::direct_answer_text(sdp));
    auto sent = co_await std::move(sending);
    co_return sent;
  }
  asio::awaitable<void> refuse(std::string reason) override {
    auto refusal = ws_send(ws_, protocol::refused_text(reason));
    co_await std::move(refusal);
  }
  bool stopped() override { return false; }
  asio::awaitable<void> watch(WatchReceiver<bool>& streaming_over) override {
    while (!streaming_over.borrow()) {
      auto change = streaming_over.changed();
      if (!co_await std::move(change)) break;
    }
    // GCC 12 builds a trap where this coroutine would flow off its end: return explicitly.
    co_return;
  }

 private:
  Ws& ws_;
};

asio::awaitable<void> run_direct_session(Ws ws, ShareState st, std::shared_ptr<DirectGuard> guard,
                                         std::string peer_addr, DirectGuard::Admission admission) {
  logf("[被控] 主控端连入信令\n");
  // Wait for the offer; everything else is skipped. The deadline set before the handshake runs on.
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
  // The controller must know the direct password. The guess is reserved before it is compared.
  const DirectGuard::Verdict verdict = guard->begin_attempt(peer_addr);
  if (verdict != DirectGuard::Verdict::go) {
    if (verdict == DirectGuard::Verdict::address_blocked) {
      logf("[被控] 直连密码错误次数过多，拒绝 {}\n", peer_addr);
    } else {
      logf("[被控] 直连密码错误次数过多，暂停接受密码，拒绝 {}\n", peer_addr);
    }
    auto refusal = ws_send(ws, protocol::refused_text(protocol::refusal::kTooMany));
    co_await std::move(refusal);
    co_await ws_close(ws);
    co_return;
  }
  if (!offer->pwd || !same_secret(*offer->pwd, st->direct_password)) {
    logf("[被控] 直连密码错误，拒绝 {}\n", peer_addr);
    auto refusal = ws_send(ws, protocol::refused_text(protocol::refusal::kWrongPassword));
    co_await std::move(refusal);
    co_await ws_close(ws);
    co_return;
  }
  guard->succeeded(peer_addr);
  admission.release();
  beast::get_lowest_layer(ws).expires_never();
  ws.read_message_max(kMaxMessage);

  DirectLink link(ws);
  auto attempt = answer_and_stream(st, std::move(offer->sdp), link);
  co_await std::move(attempt);
  co_await ws_close(ws);
}

asio::awaitable<void> http_session(tcp::socket socket, ShareState st,
                                   std::shared_ptr<DirectGuard> guard, std::string peer_addr,
                                   DirectGuard::Admission admission) {
  beast::tcp_stream stream(std::move(socket));
  error_code ec;
  beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeader);
  parser.body_limit(kMaxHeader);
  // One deadline for the request, the upgrade and the offer: a connection that has not shown the
  // password by then is closed, however slowly it trickles bytes.
  stream.expires_after(kUnauthDeadline);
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
  if (const web::Asset* asset = web::find_asset(path, web::Site::direct)) {
    if (!web::allowed_method(req.method())) {
      co_await reply(http::status::method_not_allowed);
      co_return;
    }
    req.keep_alive(false);  // one request per connection here
    auto res = web::asset_response(*asset, req);
    error_code wec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, wec));
    stream.socket().shutdown(tcp::socket::shutdown_both, wec);
    co_return;
  }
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
  Ws ws(std::move(stream));
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(kMaxUnauthMessage);
  co_await ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto session = run_direct_session(std::move(ws), std::move(st), std::move(guard), peer_addr,
                                    std::move(admission));
  co_await std::move(session);
}

asio::awaitable<void> serve(std::shared_ptr<tcp::acceptor> acceptor, ShareState st,
                            WatchReceiver<bool> stop, std::uint16_t port) {
  logf("[被控] 直连信令监听 0.0.0.0:{}\n", port);
  auto ex = co_await asio::this_coro::executor;
  // The limits of this endpoint; sessions hold it as long as they need it.
  auto guard = std::make_shared<DirectGuard>();
  // Every connection's task holds a copy until it has finished, so the run can wait for them.
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> connections = alive;
  for (;;) {
    // Each connection gets a strand of its own: the stream's time-outs fire on the socket's
    // executor, which must not run beside the session's own steps on another thread.
    tcp::socket socket(asio::make_strand(ex));
    auto next = (stop.changed() || acceptor->async_accept(socket, asio::as_tuple(asio::use_awaitable)));
    auto r = co_await std::move(next);
    if (r.index() == 0) break;
    auto [ec] = std::get<1>(r);
    if (ec) {
      if (!acceptor->is_open()) break;
      continue;  // e.g. too many open files: try the next one
    }
    error_code aec;
    std::string addr = socket.remote_endpoint(aec).address().to_string();
    auto admission = guard->admit(addr);
    if (!admission) {
      // Too many connections that have not shown the password, from there or from everywhere.
      socket.close(aec);
      continue;
    }
    auto session_ex = socket.get_executor();
    asio::co_spawn(
        session_ex, http_session(std::move(socket), st, guard, std::move(addr), std::move(admission)),
        [alive](std::exception_ptr) {});
  }
  error_code ignored;
  acceptor->close(ignored);
  // A stop also ends the sessions that are streaming: sharing is off. The run has ended once
  // they have (refused connections close within 2 s); one still waiting for its offer is left to
  // its deadline after kConnectionsEndWait.
  st->session_over.send(true);
  alive.reset();
  asio::steady_timer timer(ex);
  for (auto waited = std::chrono::milliseconds(0);
       !connections.expired() && waited < kConnectionsEndWait; waited += kConnectionsPoll) {
    timer.expires_after(kConnectionsPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

namespace {

// Stops a running share and waits (boundedly) until its listening socket is closed, so a new
// share can bind the same port.
void stop_and_wait(const ShareRun& run) {
  run.request_stop();
  run.ended.wait_for(std::chrono::seconds(3));
}

error_code listen_on(tcp::acceptor& acceptor, std::uint16_t port) {
  error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

}  // namespace

Result<ShareRun> start_share(std::uint16_t port, std::size_t max_width, std::string direct_password,
                             const std::optional<ShareRun>& running, ToShell to_shell) {
  auto [over_tx, over_rx] = make_watch(false);
  auto st = make_share_state(max_width, over_tx, std::move(direct_password), std::move(to_shell));
  if (!st) return st.error();

  // Bind before returning, so the caller learns of a port in use. A newer start replaces the
  // running share: when that one holds the port, it is stopped first; a port held by another
  // program fails this start and leaves the running share alone.
  auto acceptor = std::make_shared<tcp::acceptor>(RT().executor());
  error_code ec = listen_on(*acceptor, port);
  if (ec == asio::error::address_in_use && running && running->port == port &&
      running->running()) {
    stop_and_wait(*running);
    acceptor = std::make_shared<tcp::acceptor>(RT().executor());
    ec = listen_on(*acceptor, port);
  }
  if (ec) return Error(ec.message());
  if (running) stop_and_wait(*running);  // one on another port

  auto [stop_tx, stop_rx] = make_watch(false);
  auto closed = std::make_shared<std::promise<void>>();
  ShareRun handle{st.value(), stop_tx, closed->get_future().share(), port};
  std::thread([acceptor, st = st.value(), stop_rx = stop_rx, port, closed]() mutable {
    try {
      block_on(serve(acceptor, std::move(st), std::move(stop_rx), port));
    } catch (const std::exception& e) {
      elogf("[被控] 信令服务退出: {}\n", e.what());
    }
    error_code ignored;
    acceptor->close(ignored);
    closed->set_value();
  }).detach();
  return handle;
}

}  // namespace zarvo::share
