// The host's run through the signaling server against a scripted in-test server: registration
// and the ID hand-off, buffers, the 5-second wait, how the idle run ends, and stops at the waits
// before a session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "common/stdout_file.h"
#include "lib/runtime.h"
#include "protocol/json_io.h"
#include "zarvo.h"

namespace zarvo {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::tcp_stream>;
using namespace std::chrono_literals;

// Accepts one WebSocket on 127.0.0.1 and runs `script` on it. The acceptor, the connection and
// the script live on one strand of the runtime; the acceptor is closed there too, never from the
// test's thread while the runtime may be using it.
class FakeSignaling {
 public:
  using Script = std::function<asio::awaitable<void>(Ws&, std::string register_text)>;
  explicit FakeSignaling(Script script)
      : strand_(asio::make_strand(RT().executor())), acceptor_(strand_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(strand_, serve(std::move(script)),
                   [done = done_](std::exception_ptr) { done->set_value(); });
  }
  // The host's run must have been stopped first, so the script's last read ends.
  ~FakeSignaling() {
    auto close = [this] {
      boost::system::error_code ec;
      acceptor_.close(ec);
    };
    auto closed = asio::post(strand_, asio::use_future(close));
    closed.wait_for(10s);
    done_->get_future().wait_for(10s);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

 private:
  asio::awaitable<void> serve(Script script) {
    boost::system::error_code ec;
    tcp::socket s = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    Ws ws(std::move(s));
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buf;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    auto run = script(ws, beast::buffers_to_string(buf.data()));
    co_await std::move(run);
  }
  asio::strand<asio::any_io_executor> strand_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
};

asio::awaitable<void> send(Ws& ws, std::string_view text) {
  boost::system::error_code ec;
  ws.text(true);
  co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
}

// Reads until the peer closes; returns when the connection is gone.
asio::awaitable<void> drain(Ws& ws) {
  for (;;) {
    beast::flat_buffer buf;
    boost::system::error_code ec;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

using test::StdoutFile;

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

class ServerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the injector)";
  }
  void TearDown() override {
    zvo_share_stop();
    server_.reset();
  }
  FakeSignaling& serve(FakeSignaling::Script script) {
    server_ = std::make_unique<FakeSignaling>(std::move(script));
    return *server_;
  }
  int start(const std::string& url, std::uint32_t id_cap = 16, std::uint32_t pwd_cap = 16) {
    return zvo_share_start_server(url.c_str(), 100, "uuid-1", nullptr, "tok", "my-mac", "1.2.3",
                                  id_, id_cap, pwd_, pwd_cap);
  }
  char id_[32] = {};
  char pwd_[32] = {};
  std::unique_ptr<FakeSignaling> server_;
};

TEST_F(ServerRun, RegistersAndHandsOverIdAndPassword) {
  std::string reg;
  auto& server = serve([&](Ws& ws, std::string r) -> asio::awaitable<void> {
    reg = r;
    co_await send(ws, R"({"t":"hello"})");
    co_await send(ws, R"({"id":"123456789012345","pwd":"abcdefghijklmno","t":"reg-ok"})");
    co_await drain(ws);
  });
  ASSERT_EQ(start(server.url()), 0);
  EXPECT_STREQ(id_, "123456789012345");
  EXPECT_STREQ(pwd_, "abcdefghijklmno");
  auto msg = protocol::read_json(reg);
  ASSERT_TRUE(msg);
  EXPECT_EQ(*msg, protocol::json::parse(R"({"name":"my-mac","plat":"mac","pwd":"","spwd":"",
      "t":"reg","token":"tok","uuid":"uuid-1","ver":"1.2.3"})"));
  EXPECT_EQ(reg.find("\"name\""), 1u);  // members in name order
}

// While the host waits for the registration a ping is skipped like any frame that is not the
// registration (it used to end the run, so the start failed).
TEST_F(ServerRun, PingWhileRegisteringIsSkipped) {
  auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
    co_await send(ws, R"({"id":"42","pwd":"p","t":"reg-ok"})");
    co_await drain(ws);
  });
  ASSERT_EQ(start(server.url()), 0);
  EXPECT_STREQ(id_, "42");
}

TEST_F(ServerRun, IdThatDoesNotFitFailsTheStart) {
  auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
    co_await send(ws, R"({"id":"1234567890123456","pwd":"p","t":"reg-ok"})");
    co_await drain(ws);
  });
  std::memset(id_, 'x', sizeof id_);
  EXPECT_EQ(start(server.url()), -1);
  EXPECT_EQ(id_[0], 'x');
}

TEST_F(ServerRun, UnreachableServerFailsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start("ws://127.0.0.1:1"), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

TEST_F(ServerRun, NoRegistrationWithinFiveSecondsFails) {
  // Never confirms; hangs up a little after the host gave up waiting.
  serve([&](Ws&, std::string) -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 5500ms);
    co_await t.async_wait(asio::use_awaitable);
  });
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start(server_->url()), -1);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 4900ms);
  EXPECT_LT(waited, 8s);
}

TEST_F(ServerRun, StopWhileIdleEndsTheRunAndClosesTheSocket) {
  std::atomic<bool> closed{false};
  auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
    co_await send(ws, R"({"id":"1","pwd":"2","t":"reg-ok"})");
    co_await drain(ws);
    closed = true;
  });
  testing::internal::CaptureStdout();
  ASSERT_EQ(start(server.url()), 0);
  zvo_share_stop();
  EXPECT_TRUE(wait_for([&] { return closed.load(); }, 5s));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[被控] 主循环退出：stop 信号\n"), std::string::npos) << out;
}

// zvo_share_wait_stopped: a run that was not stopped is still going when the wait gives up (with
// the reason); after a stop the wait returns once the run has ended, its last line logged.
TEST_F(ServerRun, WaitStoppedReturnsOnceTheRunHasEnded) {
  auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
    co_await send(ws, R"({"id":"1","pwd":"2","t":"reg-ok"})");
    co_await drain(ws);
  });
  StdoutFile out;
  ASSERT_EQ(start(server.url()), 0);
  EXPECT_EQ(zvo_share_wait_stopped(50), -1);
  char why[64] = {};
  EXPECT_EQ(zvo_last_error(why, sizeof why), 0);
  EXPECT_STREQ(why, "等待共享结束超时");

  zvo_share_stop();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(zvo_share_wait_stopped(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  EXPECT_NE(out.text().find("[被控] 主循环退出：stop 信号\n"), std::string::npos) << out.text();
  EXPECT_EQ(zvo_share_wait_stopped(0), 0) << "an ended run stays ended";
}

TEST_F(ServerRun, PingFrameWhileIdleEndsTheRun) {
  std::atomic<bool> closed{false};
  auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
    co_await send(ws, R"({"id":"1","pwd":"2","t":"reg-ok"})");
    boost::system::error_code ec;
    co_await ws.async_ping({}, asio::redirect_error(asio::use_awaitable, ec));
    co_await drain(ws);
    closed = true;
  });
  StdoutFile out;
  ASSERT_EQ(start(server.url()), 0);
  EXPECT_TRUE(wait_for([&] { return closed.load(); }, 5s));
  const std::string end_line = "[被控] 主循环退出：信令断开 (msg=Ping)";
  EXPECT_TRUE(wait_for([&] { return out.text().find(end_line) != std::string::npos; }, 5s))
      << out.text();
}

// A stop reaches the run at every wait before a session, not only when idle: the host must not
// stay registered after sharing was switched off, and a start that gave up must not leave its run
// (thread and socket) behind. Each case: how the server holds the run, what stops it.
TEST_F(ServerRun, StopIsSeenAtEveryWaitBeforeASession) {
  struct Case {
    const char* name;
    bool registers;    // the server answers "reg-ok"
    bool pairs;        // and then "paired", with no offer following
    bool newer_start;  // stopped by a newer start instead of a stop call
    const char* line;  // the run's last log line
  } cases[] = {
      {"waiting_for_registration", false, false, false, "[被控] 等待注册时收到 stop 信号，退出"},
      {"replaced_while_waiting_for_registration", false, false, true,
       "[被控] 等待注册时收到 stop 信号，退出"},
      {"waiting_for_the_offer", true, true, false, "[被控] 等 offer 时收到 stop 信号，退出"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> closed{false};
    auto& server = serve([&](Ws& ws, std::string) -> asio::awaitable<void> {
      if (c.registers) co_await send(ws, R"({"id":"1","pwd":"2","t":"reg-ok"})");
      if (c.pairs) co_await send(ws, R"({"id":"c1","t":"paired"})");
      co_await drain(ws);
      closed = true;
    });
    StdoutFile out;
    auto stop = [&] {
      if (c.newer_start) {
        char id[16], pwd[16];
        // Fails at once (nothing listens there), but replaces the earlier run's stop sender.
        EXPECT_EQ(zvo_share_start_server("ws://127.0.0.1:1", 640, "u", nullptr, nullptr, nullptr,
                                         nullptr, id, sizeof id, pwd, sizeof pwd),
                  -1);
      } else {
        zvo_share_stop();
      }
    };
    const auto t0 = std::chrono::steady_clock::now();
    if (c.registers) {
      ASSERT_EQ(start(server.url()), 0);
      ASSERT_TRUE(wait_for([&] { return out.text().find("已配对") != std::string::npos; }, 5s));
      stop();
    } else {
      std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop();
      });
      EXPECT_EQ(start(server.url()), -1);
      stopper.join();
      // The start call gives up when the run ends, not after its full 5 s.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    }
    EXPECT_TRUE(wait_for([&] { return closed.load(); }, 5s)) << "the run kept its socket";
    EXPECT_TRUE(wait_for([&] { return out.text().find(c.line) != std::string::npos; }, 5s))
        << out.text();
    server_.reset();
  }
}

// A server that accepts the connection but never answers the WebSocket handshake: a stop ends the
// run (and closes its socket) at once instead of after the handshake's 15 s.
TEST_F(ServerRun, StopWhileConnectingEndsTheRun) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::promise<std::chrono::steady_clock::duration> hung_up;
  std::thread silent([&] {
    tcp::socket s(io);
    acceptor.accept(s);
    const auto accepted = std::chrono::steady_clock::now();
    timeval tv{20, 0};  // bounded: a run that never lets go fails the test after 20 s
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    while (::recv(s.native_handle(), buf, sizeof buf, 0) > 0) {
    }
    hung_up.set_value(std::chrono::steady_clock::now() - accepted);
  });
  StdoutFile out;
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    zvo_share_stop();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start(url), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  stopper.join();
  auto gone = hung_up.get_future();
  silent.join();
  EXPECT_LT(gone.get(), 5s);
  EXPECT_NE(out.text().find("[被控] 连接信令服务器时收到 stop 信号，退出"), std::string::npos)
      << out.text();
}

}  // namespace
}  // namespace zarvo
