/*
 * Builds a server around one network loop and controls its life: create() fills Impl and binds the
 * port, run() or start() serves, stop() ends the loop and the destructor waits for the threads.
 * The loop carries an accept coroutine and a maintenance coroutine. An accepted connection must
 * first get a slot for its address, then runs as a coroutine of its own, through a TLS handshake
 * if a certificate is configured, into run_http. Connection and signaling state belongs to the
 * network thread, so stop() and tidy_now() post their work to the loop, and host_count() reads an
 * atomic copy.
 */
#include "server.h"

#include "context.h"
#include "crypto.h"
#include "log_store.h"
#include "sessions.h"
#include "signaling.h"
#include "slog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace zarvo::server {

using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

const char* const kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

struct Server::Impl {
  Context ctx;
  std::unique_ptr<Signaling> signaling;
  std::unique_ptr<asio::thread_pool> pool;
  std::unique_ptr<asio::thread_pool> io_pool;
  std::optional<ssl::context> tls;
  // Declared last: destroyed first, so no pending handler outlives what it refers to.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  // Written by maintenance() on the network thread and read by host_count() from other threads, so
  // a reader may see a count about a second old.
  std::atomic<std::size_t> hosts{0};
  std::atomic<bool> stopped{false};
};

void tidy(Context& ctx) {
  const auto now = ctx.clock->now_ms();
  ctx.device_limits.prune(now);
  ctx.login_limits.prune(now);
  for (SlidingBudget* b :
       {&ctx.failed_requests, &ctx.new_devices, &ctx.log_uploads, &ctx.log_bytes}) {
    b->prune(now);
  }
  (void)ctx.store->purge_expired_tokens(now / 1000);
  // The clock gives milliseconds and the store takes seconds: at now = 1,000,000,000 ms with a
  // limit of 86,400 s, the cutoff passed is 1,000,000 - 86,400 = 913,600.
  if (auto unused = ctx.store->unused_devices(now / 1000 - ctx.cfg.unused_device_ttl_s)) {
    for (const std::string& id : *unused) {
      if (ctx.signaling->online(id)) continue;  // registered all along, without a visit
      if (auto r = ctx.store->delete_device(id); !r) {
        slog("store.error", std::pair{"why", r.error().text});
        // A failing store ends this pass; the remaining records get their next chance at the next
        // tidy.
        break;
      }
      slog("store.device_purged", std::pair{"id", id});
    }
  }
  // Runs off the network thread, so slow file work does not hold up connections. The raw logs
  // pointer stays valid because ~Server joins this pool before Impl is freed.
  asio::post(*ctx.io_pool, [logs = ctx.logs.get(), now_s = now / 1000] { logs->expire(now_s); });
}

namespace {

// Keeps idle signaling connections open through NAT and finds dead peers in about 2 minutes,
// without any WebSocket frame (hosts must see text frames only).
void set_keepalive(tcp::socket& s) {
  int fd = s.native_handle();
  // The first probe goes out after 60 s of silence, then 6 probes 10 s apart: a dead peer is given
  // up after about 60 + 6 * 10 = 120 s.
  int on = 1, idle = 60, intvl = 10, cnt = 6;
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

asio::awaitable<void> run_tls(Context& ctx, tcp::socket sock, ssl::context& tls, std::string addr,
                              Connections::Slot slot) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(sock), tls);
  // Bounds the handshake alone; run_http sets a new deadline for each request it reads.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, use_tuple);
  if (ec) {
    slog("tls.handshake_failed", std::pair{"addr", addr}, std::pair{"why", ec.message()});
    co_return;
  }
  auto serving = run_http(ctx, std::move(stream), std::move(addr), std::move(slot));
  co_await std::move(serving);
}

asio::awaitable<void> accept_loop(Server::Impl& impl) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, sock] = co_await impl.acceptor.async_accept(use_tuple);
    if (ec) {
      // stop() closes the acceptor, which aborts a pending accept. The is_open() check also ends
      // the loop when the close came during the pause below, where the next accept fails with a
      // different error.
      if (ec == asio::error::operation_aborted || !impl.acceptor.is_open()) co_return;
      // Out of descriptors and the like: wait a little instead of spinning.
      slog("accept.error", std::pair{"why", ec.message()});
      asio::steady_timer t(ex, std::chrono::milliseconds(100));
      co_await t.async_wait(use_tuple);
      continue;
    }
    beast::error_code eec;
    auto ep = sock.remote_endpoint(eec);
    // The peer may already be gone, and then its address cannot be read. Such connections all
    // share the key "?" when slots are counted.
    std::string addr = eec ? "?" : ep.address().to_string();
    // Too many connections from there that have not authenticated, or too many in all: closed
    // at once, before any byte is read.
    Connections::Slot slot = impl.ctx.connections->admit(addr);
    if (!slot) {
      sock.close(eec);
      continue;
    }
    set_keepalive(sock);
    // Spawned rather than awaited, so a slow handshake or request does not delay the next accept.
    if (impl.tls) {
      asio::co_spawn(
          ex, run_tls(impl.ctx, std::move(sock), *impl.tls, std::move(addr), std::move(slot)),
          log_task_end);
    } else {
      asio::co_spawn(
          ex,
          run_http(impl.ctx, beast::tcp_stream(std::move(sock)), std::move(addr), std::move(slot)),
          log_task_end);
    }
  }
}

// Once a minute: forgets stale limit entries and expired tokens, removes old logs and the records
// of devices nobody ever used. Publishes the host count every second.
asio::awaitable<void> maintenance(Server::Impl& impl) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  int tick = 0;
  for (;;) {
    impl.hosts = impl.signaling->host_count();
    t.expires_after(std::chrono::seconds(1));
    auto [ec] = co_await t.async_wait(use_tuple);
    if (ec) co_return;
    // Counts waits, so the first tidy comes about a minute after the start, not at once.
    if (++tick % 60 == 0) tidy(impl.ctx);
  }
}

}  // namespace

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the network thread queues work on the pools, so it must have ended before
// they are joined. If run() was called directly, it must have returned before the server is
// destroyed, as only the thread from start() is joined here.
Server::~Server() {
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->pool) impl_->pool->join();
  if (impl_->io_pool) impl_->io_pool->join();
}

// On a failure the local impl is destroyed with all it has opened so far, and no Server ever
// exists half built.
Result<std::unique_ptr<Server>> Server::create(ServerConfig cfg, std::shared_ptr<Clock> clock) {
  if (!crypto::init()) return Error("libsodium 初始化失败");
  slog_set_quiet(cfg.quiet);
  auto impl = std::make_unique<Impl>();
  auto store = open_sqlite_store(cfg.db_path);
  if (!store) return store.error();
  impl->ctx.store = std::move(*store);
  impl->ctx.clock = std::move(clock);
  // The random token is not kept, so no known password matches this hash.
  auto dummy = crypto::hash_password(crypto::random_token());
  if (!dummy) return dummy.error();
  impl->ctx.dummy_hash = *dummy;
  // A setting of 0 or -3 gives one thread; without the max, a negative number would turn into a
  // huge size_t.
  impl->pool = std::make_unique<asio::thread_pool>(
      static_cast<std::size_t>(std::max(1, cfg.blocking_threads)));
  impl->ctx.pool = impl->pool.get();
  // Exactly one thread, so jobs run in the order they were posted. tidy_now() relies on this to
  // know that the log expiry is done.
  impl->io_pool = std::make_unique<asio::thread_pool>(1);
  impl->ctx.io_pool = impl->io_pool.get();
  impl->signaling = std::make_unique<Signaling>(impl->ctx);
  impl->ctx.signaling = impl->signaling.get();

  std::error_code fec;
  std::filesystem::create_directories(cfg.logs_dir, fec);
  if (fec) return Error(fmt::format("无法创建日志目录 {}: {}", cfg.logs_dir, fec.message()));

  // Without a certificate path tls stays empty, and accept_loop serves plain TCP.
  if (!cfg.tls_cert.empty()) {
    impl->tls.emplace(ssl::context::tls_server);
    beast::error_code ec;
    impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                           ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                           ssl::context::no_tlsv1_1);
    // TLS 1.2 only with forward-secret key exchange and authenticated encryption (TLS 1.3 suites
    // are all of that kind); the server's order decides.
    if (SSL_CTX_set_cipher_list(impl->tls->native_handle(), kTls12Ciphers) != 1) {
      return Error("TLS 加密套件设置失败");
    }
    SSL_CTX_set_options(impl->tls->native_handle(),
                        SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
    impl->tls->use_certificate_chain_file(cfg.tls_cert, ec);
    if (ec) return Error(fmt::format("无法读取 TLS 证书 {}: {}", cfg.tls_cert, ec.message()));
    // Loaded after the certificate, so OpenSSL can compare the two and a key that does not match
    // fails here, not at the first handshake.
    impl->tls->use_private_key_file(cfg.tls_key, ssl::context::pem, ec);
    if (ec) return Error(fmt::format("无法读取 TLS 私钥 {}: {}", cfg.tls_key, ec.message()));
  }

  beast::error_code ec;
  // Takes literal IP addresses only; a host name such as "localhost" is refused.
  auto address = asio::ip::make_address(cfg.listen_address, ec);
  if (ec) return Error(fmt::format("监听地址无效: {}", cfg.listen_address));
  tcp::endpoint ep(address, cfg.port);
  auto& acc = impl->acceptor;
  acc.open(ep.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec keeps the first failure for the message
  // below.
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  // From here the kernel queues incoming connections, even before run() begins to accept them.
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Error(fmt::format("无法监听 {}:{}: {}", cfg.listen_address, cfg.port, ec.message()));

  // Moved last, because the steps above still read cfg; apply_limits() follows once the settings
  // are in place.
  impl->ctx.cfg = std::move(cfg);
  impl->ctx.apply_limits();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Asks the socket, so a configured port 0 yields the port the system chose. Throws once the
// acceptor is closed.
std::uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::size_t Server::host_count() const { return impl_->hosts.load(); }

// Needs a running loop and a caller on another thread: otherwise the posted work never runs and
// the wait never ends.
void Server::tidy_now() {
  std::promise<void> done;
  asio::post(impl_->ioc, [&] {
    tidy(impl_->ctx);
    done.set_value();
  });
  done.get_future().wait();
  // The log expiry runs on the I/O pool: wait for what was queued there too.
  std::promise<void> io_done;
  asio::post(*impl_->io_pool, [&] { io_done.set_value(); });
  io_done.get_future().wait();
}

void Server::run(bool handle_signals) {
  auto& impl = *impl_;
  asio::co_spawn(impl.ioc, accept_loop(impl), log_task_end);
  asio::co_spawn(impl.ioc, maintenance(impl), log_task_end);
  // Lives outside the if so that the signal wait stays registered until the loop returns.
  std::optional<asio::signal_set> signals;
  if (handle_signals) {
    signals.emplace(impl.ioc, SIGINT, SIGTERM);
    signals->async_wait([this](const beast::error_code& ec, int sig) {
      if (ec) return;
      slog("server.signal", std::pair{"signal", std::to_string(sig)});
      stop();
    });
  }
  const auto& cfg = impl.ctx.cfg;
  if (!cfg.port_file.empty()) {
    std::ofstream(cfg.port_file) << port() << "\n";
  }
  slog("server.listening", std::pair{"address", cfg.listen_address},
       std::pair{"port", std::to_string(port())}, std::pair{"tls", impl.tls ? "on" : "off"});
  impl.ioc.run();
  slog("server.stopped");
}

// Call at most once: assigning over a thread that is still joinable terminates the process.
void Server::start() {
  impl_->thread = std::thread([this] { run(false); });
}

void Server::stop() {
  // Only the first caller gets false back and posts the shutdown. A stop() before run() stays
  // queued and ends the loop as soon as it starts.
  if (impl_->stopped.exchange(true)) return;
  // Closing the acceptor and stopping the loop drops every connection: sockets close with the
  // io_context, the store stays consistent (every change is its own transaction).
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->ioc.stop();
  });
}

}  // namespace zarvo::server
