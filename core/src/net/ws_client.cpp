#include "net/ws_client.h"

#include <sys/socket.h>

#include <fmt/format.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <memory>

namespace zarvo::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::string WsFrame::describe() const {
  switch (kind) {
    case Kind::Text:
      return fmt::format("Text({:?})", data.size() > 200 ? data.substr(0, 200) : data);
    case Kind::Binary:
      return fmt::format("Binary({} bytes)", data.size());
    case Kind::Ping:
      return "Ping";
    case Kind::Closed:
      return "None";
    case Kind::Error:
      return fmt::format("Err({})", data);
  }
  return "?";
}

Result<ParsedUrl> parse_ws_url(const std::string& url) {
  ParsedUrl out;
  std::string rest;
  if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else if (url.rfind("wss://", 0) == 0) {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return Error(fmt::format("URL scheme not supported: {}", url));
  }
  auto slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (out.target[0] == '?') out.target = "/" + out.target;
  if (authority.find('@') != std::string::npos) return Error("URL with user info not supported");
  if (!authority.empty() && authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return Error(fmt::format("invalid URL: {}", url));
    out.host = authority.substr(1, close - 1);
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Error(fmt::format("invalid URL: {}", url));
      out.port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    if (colon != std::string::npos) {
      out.host = authority.substr(0, colon);
      out.port = authority.substr(colon + 1);
    } else {
      out.host = authority;
    }
  }
  if (out.host.empty()) return Error(fmt::format("invalid URL: empty host in {}", url));
  if (out.port.empty()) out.port = out.tls ? "443" : "80";
  for (char c : out.port) {
    if (c < '0' || c > '9') return Error(fmt::format("invalid port in URL: {}", url));
  }
  if (out.port.size() > 5 || std::stoul(out.port) > 65535) {
    return Error(fmt::format("invalid port in URL: {}", url));
  }
  return out;
}

namespace {

std::string host_header(const ParsedUrl& u) {
  bool v6 = u.host.find(':') != std::string::npos;
  return (v6 ? "[" + u.host + "]" : u.host) + ":" + u.port;
}

// Holds the TLS context of one connection; declared before the stream so it outlives it.
struct TlsContextHolder {
  std::unique_ptr<asio::ssl::context> tls_context;
};

template <class Next>
class WsClientImpl final : public WsClient,
                           public std::enable_shared_from_this<WsClientImpl<Next>>,
                           private TlsContextHolder {
 public:
  template <class... Args>
  explicit WsClientImpl(Args&&... args) : ws_(std::forward<Args>(args)...) {}
  template <class Executor>
  WsClientImpl(Executor ex, std::unique_ptr<asio::ssl::context> ctx)
      : TlsContextHolder{std::move(ctx)}, ws_(ex, *tls_context) {}

  websocket::stream<Next>& ws() { return ws_; }
  bool ping_seen = false;
  std::atomic<bool> report_pings{false};  // set from any thread, read on the strand

  void install_control_callback() {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping && report_pings) {
        ping_seen = true;
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      }
    });
  }

  // The runtime runs coroutines on several threads, and a reader task, a sender and a closer
  // may each have an operation going at once, which the stream allows only from one thread at a
  // time: so every operation starts and completes on the stream's own strand.
  // Awaited operations get statements of their own (GCC 12 coroutine temporaries).
  asio::awaitable<Result<void>> send_text(std::string text) override {
    auto op = asio::co_spawn(ws_.get_executor(), send_text_on_strand(std::move(text)),
                             asio::use_awaitable);
    co_return co_await std::move(op);
  }
  asio::awaitable<WsFrame> read() override {
    auto op = asio::co_spawn(ws_.get_executor(), read_on_strand(), asio::use_awaitable);
    co_return co_await std::move(op);
  }
  asio::awaitable<void> close() override {
    auto op = asio::co_spawn(ws_.get_executor(), close_on_strand(), asio::use_awaitable);
    co_await std::move(op);
  }

  void set_report_pings(bool on) override { report_pings = on; }

  void cancel() override {
    // shutdown(2) ends pending operations. It runs on the strand, because a closer may be
    // closing the socket at the same moment; the handler holds the client until it has run.
    asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
      auto& sock = beast::get_lowest_layer(self->ws_).socket();
      if (sock.is_open()) ::shutdown(sock.native_handle(), SHUT_RDWR);
    });
  }

 private:
  asio::awaitable<Result<void>> send_text_on_strand(std::string text) {
    error_code ec;
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error(ec.message());
    co_return ok();
  }

  asio::awaitable<WsFrame> read_on_strand() {
    beast::flat_buffer buf;
    error_code ec;
    co_await ws_.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    WsFrame f;
    if (ping_seen) {
      f.kind = WsFrame::Kind::Ping;
    } else if (ec == websocket::error::closed || ec == asio::error::eof ||
               ec == asio::ssl::error::stream_truncated) {
      f.kind = WsFrame::Kind::Closed;
    } else if (ec) {
      f.kind = WsFrame::Kind::Error;
      f.data = ec.message();
    } else {
      f.kind = ws_.got_text() ? WsFrame::Kind::Text : WsFrame::Kind::Binary;
      f.data = beast::buffers_to_string(buf.data());
    }
    co_return f;
  }

  asio::awaitable<void> close_on_strand() {
    if (closed_) co_return;
    closed_ = true;
    error_code ec;
    if (ws_.is_open()) {
      beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(2));
      co_await ws_.async_close(websocket::close_code::normal,
                               asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  websocket::stream<Next> ws_;
  bool closed_ = false;
};

asio::ssl::context make_tls_context() {
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_peer);
  ctx.set_default_verify_paths();
  if (const char* ca = std::getenv("ZARVO_CA_FILE"); ca && *ca) {
    error_code ec;
    ctx.load_verify_file(ca, ec);
  }
  return ctx;
}

template <class Impl>
asio::awaitable<Result<void>> ws_handshake(Impl& impl, const ParsedUrl& u, std::size_t max) {
  error_code ec;
  auto& ws = impl.ws();
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout t =
      websocket::stream_base::timeout::suggested(beast::role_type::client);
  t.keep_alive_pings = false;  // we never ping a server
  ws.set_option(t);
  ws.read_message_max(max);
  impl.install_control_callback();
  const std::string host = host_header(u);
  co_await ws.async_handshake(host, u.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  co_return ok();
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<WsClient>>> WsClient::connect(std::string url,
                                                                     Options options) {
  auto parsed = parse_ws_url(url);
  if (!parsed) co_return parsed.error();
  const ParsedUrl u = parsed.value();
  // The connection's strand (see WsClientImpl).
  auto caller = co_await asio::this_coro::executor;
  auto ex = asio::make_strand(caller);
  error_code ec;
  tcp::resolver resolver(ex);
  auto endpoints = co_await resolver.async_resolve(u.host, u.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());

  if (!u.tls) {
    auto impl = std::make_shared<WsClientImpl<beast::tcp_stream>>(ex);
    impl->report_pings = options.report_pings;
    auto& layer = beast::get_lowest_layer(impl->ws());
    layer.expires_after(std::chrono::seconds(15));
    co_await layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return Error(ec.message());
    auto hs = co_await ws_handshake(*impl, u, options.max_message);
    if (!hs) co_return hs.error();
    co_return std::shared_ptr<WsClient>(impl);
  }

  // A context per connection (it lives as long as the stream), so ZARVO_CA_FILE is read when
  // the connection is made.
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  auto impl = std::make_shared<WsClientImpl<TlsStream>>(
      ex, std::make_unique<asio::ssl::context>(make_tls_context()));
  impl->report_pings = options.report_pings;
  auto& layer = beast::get_lowest_layer(impl->ws());
  layer.expires_after(std::chrono::seconds(15));
  co_await layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(ec.message());
  auto& tls = impl->ws().next_layer();
  if (!SSL_set_tlsext_host_name(tls.native_handle(), u.host.c_str())) {
    co_return Error("TLS: could not set the server name");
  }
  tls.set_verify_callback(asio::ssl::host_name_verification(u.host));
  co_await tls.async_handshake(asio::ssl::stream_base::client,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return Error(fmt::format("TLS: {}", ec.message()));
  auto hs = co_await ws_handshake(*impl, u, options.max_message);
  if (!hs) co_return hs.error();
  co_return std::shared_ptr<WsClient>(impl);
}

}  // namespace zarvo::net
