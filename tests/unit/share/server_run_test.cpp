// The host's run through the signaling server against a scripted in-test server: registration
// and the ID hand-off, buffers, the 5-second wait, and how the idle run ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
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

// Standard output into a file the test can read while the run still writes to it: the log line
// of a run's end may come after the fake server has already seen that end. What was written
// (failure messages included) goes on to the real standard output at the end.
class StdoutFile {
 public:
  StdoutFile()
      : path_(std::filesystem::temp_directory_path() /
              ("zarvo-stdout-" + std::to_string(::getpid()))) {
    std::fflush(stdout);
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    saved_ = ::dup(1);
    ::dup2(fd_, 1);
  }
  ~StdoutFile() {
    const std::string written = text();
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(fd_);
    std::filesystem::remove(path_);
    std::fwrite(written.data(), 1, written.size(), stdout);
    std::fflush(stdout);
  }
  std::string text() const {
    std::fflush(stdout);
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  int saved_ = -1;
};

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

}  // namespace
}  // namespace zarvo
