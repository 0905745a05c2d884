// The signaling WebSocket client with a reader task, a sender and a closer busy at once on the
// runtime's threads, as the host's server run uses it, against an echo server on 127.0.0.1.
// Under ThreadSanitizer (the tsan label) this shows whether the stream is ever touched from two
// threads at once; in every build it checks that nothing is lost, reordered or left hanging.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/runtime.h"
#include "net/ws_client.h"

namespace zarvo::net {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Echoes every message of one connection on a thread of its own; a blocked read gives up after
// five seconds, so a client that never closes cannot hang the test.
class EchoServer {
 public:
  EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  void serve() {
    boost::system::error_code ec;
    tcp::socket sock(io_);
    acceptor_.accept(sock, ec);
    if (ec) return;
    timeval tv{5, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    websocket::stream<tcp::socket> ws(std::move(sock));
    ws.accept(ec);
    while (!ec) {
      beast::flat_buffer buf;
      ws.read(buf, ec);
      if (ec) break;
      ws.text(ws.got_text());
      ws.write(buf.data(), ec);
    }
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

std::shared_ptr<WsClient> connect_to(const EchoServer& server, std::string& error) {
  return block_on([&]() -> asio::awaitable<std::shared_ptr<WsClient>> {
    const std::string url = server.url();
    auto connecting = WsClient::connect(url);
    auto connected = co_await std::move(connecting);
    if (!connected) {
      error = connected.error().text;
      co_return nullptr;
    }
    co_return connected.value();
  }());
}

TEST(WsClient, ReadSendAndCloseFromDifferentTasksAtOnce) {
  constexpr int kMessages = 300;
  EchoServer server;
  std::string error;
  std::shared_ptr<WsClient> ws = connect_to(server, error);
  ASSERT_TRUE(ws) << error;

  std::mutex m;
  std::vector<std::string> echoed;
  std::atomic<int> count{0};
  // The reader: a task of its own, reading until the connection ends (like the host's pump).
  auto reader = asio::co_spawn(
      RT().executor(),
      [ws, &m, &echoed, &count]() -> asio::awaitable<WsFrame> {
        for (;;) {
          auto reading = ws->read();
          WsFrame f = co_await std::move(reading);
          if (f.kind != WsFrame::Kind::Text) co_return f;
          std::lock_guard lock(m);
          echoed.push_back(std::move(f.data));
          count++;
        }
      },
      asio::use_future);
  // The sender: another task, writing while the reader's reads are pending.
  auto sender = asio::co_spawn(
      RT().executor(),
      [ws]() -> asio::awaitable<bool> {
        for (int i = 0; i < kMessages; ++i) {
          auto sending = ws->send_text("m" + std::to_string(i));
          auto sent = co_await std::move(sending);
          if (!sent) co_return false;
        }
        co_return true;
      },
      asio::use_future);
  ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(sender.get());
  for (int i = 0; i < 500 && count.load() < kMessages; ++i) std::this_thread::sleep_for(10ms);

  // The closer: while the reader waits for a frame that will not come.
  block_on(ws->close());
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  // Our own close ends the pending read (as the end of the connection or as cancelled).
  const WsFrame end = reader.get();
  EXPECT_TRUE(end.kind == WsFrame::Kind::Closed || end.kind == WsFrame::Kind::Error)
      << end.describe();
  std::lock_guard lock(m);
  ASSERT_EQ(echoed.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(echoed[i], "m" + std::to_string(i)) << i;
}

// A controller being stopped: cancel() comes from a thread outside the runtime while a reader
// waits and a closer shuts the connection; the caller then drops its reference at once.
TEST(WsClient, CancelFromAnotherThreadWhileReadingAndClosing) {
  EchoServer server;
  std::string error;
  std::shared_ptr<WsClient> ws = connect_to(server, error);
  ASSERT_TRUE(ws) << error;
  auto reader = asio::co_spawn(
      RT().executor(),
      [ws]() -> asio::awaitable<WsFrame> {
        auto reading = ws->read();
        co_return co_await std::move(reading);
      },
      asio::use_future);
  auto closer = asio::co_spawn(
      RT().executor(),
      [ws]() -> asio::awaitable<void> {
        auto closing = ws->close();
        co_await std::move(closing);
      },
      asio::use_future);
  std::thread stopper([w = std::move(ws)] { w->cancel(); });
  stopper.join();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_NE(reader.get().kind, WsFrame::Kind::Text);
  ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zarvo::net
