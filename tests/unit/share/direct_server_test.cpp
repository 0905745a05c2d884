// The direct-LAN endpoint through the exported functions: routing, the direct password and its
// refusal, a port already in use, and the limits on controllers that do not know the password.
// Needs an X display for the injector (Xvfb in scripts/test).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/runtime.h"
#include "net/ws_client.h"
#include "protocol/signaling.h"
#include "common/free_port.h"
#include "zarvo.h"

namespace zarvo {
namespace {

using boost::asio::ip::tcp;

// Picked below the kernel's ephemeral range: a port-0 pick was taken again by another test's
// outgoing connection before the endpoint bound it ("Address already in use").
using test::free_port;

// One HTTP exchange on a plain socket; returns the status line.
std::string http_status(std::uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  boost::asio::write(s, boost::asio::buffer(request));
  std::string response;
  boost::system::error_code ec;
  boost::asio::read(s, boost::asio::dynamic_buffer(response), ec);
  return response.substr(0, response.find("\r\n"));
}

class DirectServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    port_ = free_port();
    zvo_share_set_direct_password("s3cret-pw");
    ASSERT_EQ(zvo_share_start(port_, 1280), 0);
  }
  static void TearDownTestSuite() {
    zvo_share_stop();
    // The refused connections finish closing before the process exits.
    EXPECT_EQ(zvo_share_wait_stopped(10000), 0);
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
  }
  static std::uint16_t port_;
};
std::uint16_t DirectServer::port_ = 0;

TEST_F(DirectServer, RoutesAndMethods) {
  EXPECT_EQ(http_status(port_, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(http_status(port_, "POST /ws HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"),
            "HTTP/1.1 405 Method Not Allowed");
  EXPECT_EQ(http_status(port_, "GET /ws HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 400 Bad Request");
}

TEST_F(DirectServer, OfferWithoutOrWithWrongPasswordIsRefused) {
  for (std::optional<std::string_view> pwd :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"wrong"}}) {
    auto frame = block_on([&]() -> asio::awaitable<net::WsFrame> {
      // Awaited operations get statements of their own (GCC 12 coroutine temporaries).
      const std::string url = protocol::direct_ws_url("127.0.0.1", port_);
      auto connecting = net::WsClient::connect(url);
      auto ws = co_await std::move(connecting);
      if (!ws) co_return net::WsFrame{net::WsFrame::Kind::Error, ws.error().text};
      // Something that is not an offer is skipped; then the offer.
      auto first = ws.value()->send_text(R"({"t":"sdp","sdp":"plain string"})");
      (void)co_await std::move(first);
      auto second = ws.value()->send_text(protocol::direct_offer_text("v=0\r\n", pwd));
      (void)co_await std::move(second);
      auto reading = ws.value()->read();
      net::WsFrame frame = co_await std::move(reading);
      co_return frame;
    }());
    ASSERT_EQ(frame.kind, net::WsFrame::Kind::Text) << frame.data;
    EXPECT_EQ(frame.data, R"({"e":"密码错误","t":"err"})");
  }
}

// A newer start on the running share's port replaces it; a port another program holds fails the
// start with the system's reason and leaves the running share serving.
TEST_F(DirectServer, NewerStartReplacesTheRunningShare) {
  ASSERT_EQ(zvo_share_start(port_, 1280), 0);
  EXPECT_EQ(http_status(port_, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
}

TEST_F(DirectServer, PortHeldElsewhereFailsTheStartAndKeepsTheShare) {
  boost::asio::io_context io;
  tcp::acceptor other(io, tcp::endpoint(boost::asio::ip::address_v4::any(), 0));
  EXPECT_EQ(zvo_share_start(other.local_endpoint().port(), 1280), -1);
  char why[256] = {};
  ASSERT_GE(zvo_last_error(why, sizeof why), 0);
  EXPECT_NE(std::string(why).find("Address already in use"), std::string::npos) << why;
  EXPECT_EQ(http_status(port_, "GET /other HTTP/1.1\r\nHost: x\r\n\r\n"), "HTTP/1.1 404 Not Found");
}

TEST_F(DirectServer, DirectPasswordIsReadable) {
  char buf[32];
  EXPECT_EQ(zvo_share_direct_password(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "s3cret-pw");
  EXPECT_EQ(zvo_share_direct_password(buf, 9), -1);  // no room for the NUL
  EXPECT_EQ(zvo_share_direct_password(nullptr, 9), -1);
}

// ---- Controllers that do not know the password --------------------------------------------------

// A blocking client on a loopback source address of the test's choice (all of 127/8 is this
// machine), so that one test can act as many controllers. Every wait is bounded.
class RawClient {
 public:
  RawClient(const std::string& from, std::uint16_t port) : sock_(io_) {
    sock_.open(tcp::v4());
    sock_.bind(tcp::endpoint(boost::asio::ip::make_address(from), 0));
    sock_.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    set_timeout(std::chrono::milliseconds(5000));
  }
  void set_timeout(std::chrono::milliseconds t) {
    timeval tv{static_cast<time_t>(t.count() / 1000),
               static_cast<suseconds_t>((t.count() % 1000) * 1000)};
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::write(sock_, boost::asio::buffer(bytes), ec);
  }
  // How the server treats the connection within `wait`: it closed it, or kept it open.
  bool closed_within(std::chrono::milliseconds wait) {
    set_timeout(wait);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(sock_.native_handle(), buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;  // reset counts as closed
    }
  }
  // Upgrades to a WebSocket ("/ws"); true when the server answered 101.
  bool upgrade() {
    send(
        "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos &&
           ::recv(sock_.native_handle(), &c, 1, 0) == 1) {
      head += c;
    }
    return head.starts_with("HTTP/1.1 101");
  }
  // One masked text frame, as a client must send it.
  void send_text(std::string_view text) {
    std::string f;
    f += static_cast<char>(0x81);
    if (text.size() < 126) {
      f += static_cast<char>(0x80 | text.size());
    } else if (text.size() < 65536) {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(text.size() >> 8);
      f += static_cast<char>(text.size() & 0xff);
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i)
        f += static_cast<char>((std::uint64_t{text.size()} >> (8 * i)) & 0xff);
    }
    f += std::string("\0\0\0\0", 4);  // mask 0: the payload goes as it is
    f += text;
    send(f);
  }
  // The payload of the next text frame from the server; empty when none comes.
  std::string read_text() {
    unsigned char h[2];
    if (!read_exact(h, 2) || (h[0] & 0x0f) != 1) return {};
    std::uint64_t len = h[1] & 0x7f;
    if (len == 126) {
      unsigned char e[2];
      if (!read_exact(e, 2)) return {};
      len = (e[0] << 8) | e[1];
    }
    std::string text(len, '\0');
    if (len > 0 && !read_exact(text.data(), len)) return {};
    return text;
  }

 private:
  bool read_exact(void* p, std::size_t n) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
      const ssize_t got = ::recv(sock_.native_handle(), b, n, 0);
      if (got <= 0) return false;
      b += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  boost::asio::io_context io_;
  tcp::socket sock_;
};

// A direct-LAN endpoint of its own per test, so that every test starts with fresh limits.
class DirectLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    std::signal(SIGPIPE, SIG_IGN);  // writes to connections the server has closed
    port_ = free_port();
    zvo_share_set_direct_password("s3cret-pw");
    ASSERT_EQ(zvo_share_start(port_, 1280), 0);
  }
  void TearDown() override { zvo_share_stop(); }
  // One offer from `from`; the server's answer text (empty when it closed without one).
  std::string guess(const std::string& from, std::string_view pwd) {
    RawClient c(from, port_);
    if (!c.upgrade()) return "no upgrade";
    c.send_text(protocol::direct_offer_text("v=0\r\n", std::optional<std::string_view>(pwd)));
    return c.read_text();
  }
  std::uint16_t port_ = 0;
};

const std::string kWrong = R"({"e":"密码错误","t":"err"})";
const std::string kTooMany = R"({"e":"尝试次数过多，请稍后再试","t":"err"})";

// Before the password nothing large is read: the connection ends at the limit. What fits is read
// and, not being an offer, skipped.
TEST_F(DirectLimitsTest, LargeMessagesBeforeThePasswordEndTheConnection) {
  struct {
    std::size_t size;
    bool kept;
  } cases[] = {{200 * 1024, true}, {300 * 1024, false}, {8 * 1024 * 1024, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RawClient cl("127.0.0.1", port_);
    ASSERT_TRUE(cl.upgrade());
    std::string nested(c.size / 2, '[');  // the costliest JSON to hold as a tree
    nested += std::string(c.size - nested.size(), ']');
    cl.send_text(nested);
    if (c.kept) {
      cl.send_text(protocol::direct_offer_text("v=0\r\n", std::optional<std::string_view>("no")));
      EXPECT_EQ(cl.read_text(), kWrong);
    } else {
      EXPECT_TRUE(cl.closed_within(std::chrono::milliseconds(5000)));
    }
  }
}

// Whatever a connection does short of sending its offer, it is closed about 10 s after it came:
// silent, upgraded and silent, or trickling a request byte by byte.
TEST_F(DirectLimitsTest, ConnectionsWithoutAnOfferAreClosedAfterTheirDeadline) {
  RawClient silent("127.0.0.1", port_);
  RawClient upgraded("127.0.0.1", port_);
  ASSERT_TRUE(upgraded.upgrade());
  RawClient trickle("127.0.0.1", port_);
  const auto t0 = std::chrono::steady_clock::now();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const std::string req = "GET /ws HTTP/1.1\r\nHost: x\r\nX-Pad: ";
    for (std::size_t i = 0;
         !stop && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20); ++i) {
      trickle.send(std::string(1, i < req.size() ? req[i] : 'a'));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  for (RawClient* c : {&silent, &upgraded}) {
    EXPECT_TRUE(c->closed_within(std::chrono::milliseconds(14000)));
  }
  EXPECT_TRUE(trickle.closed_within(std::chrono::milliseconds(4000)));
  const auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  feeder.join();
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(14));
}

// Connections that have not shown the password: 8 per address and 64 in all are kept, the next
// one is closed at once; a place that is freed can be taken again.
TEST_F(DirectLimitsTest, ConnectionsBeforeThePasswordAreBounded) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
  RawClient ninth("127.0.0.1", port_);
  EXPECT_TRUE(ninth.closed_within(std::chrono::milliseconds(2000))) << "ninth from one address";
  EXPECT_FALSE(held.back()->closed_within(std::chrono::milliseconds(200)));
  held.pop_back();  // frees its place once the server notices
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  held.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
  EXPECT_FALSE(held.back()->closed_within(std::chrono::milliseconds(300)));

  for (int a = 2; a <= 8; ++a) {
    for (int i = 0; i < 8; ++i) {
      held.push_back(std::make_unique<RawClient>("127.0.0." + std::to_string(a), port_));
    }
  }
  RawClient over("127.0.0.9", port_);
  EXPECT_TRUE(over.closed_within(std::chrono::milliseconds(2000))) << "one over the total";
  EXPECT_FALSE(held.back()->closed_within(std::chrono::milliseconds(200)));
}

// Offers sent all at once from one address get no more comparisons than sent one by one.
TEST_F(DirectLimitsTest, BurstOfGuessesGetsTheAllowedNumberOfComparisons) {
  std::vector<std::unique_ptr<RawClient>> burst;
  for (int i = 0; i < 8; ++i) {
    burst.push_back(std::make_unique<RawClient>("127.0.0.1", port_));
    ASSERT_TRUE(burst.back()->upgrade());
  }
  const std::string offer =
      protocol::direct_offer_text("v=0\r\n", std::optional<std::string_view>("guess"));
  for (auto& c : burst) c->send_text(offer);
  int wrong = 0, refused = 0;
  for (auto& c : burst) {
    const std::string answer = c->read_text();
    wrong += answer == kWrong;
    refused += answer == kTooMany;
  }
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(refused, 3);
}

// Guesses from many addresses, one each: after ten the endpoint pauses and takes no password at
// all for a while, the right one included.
TEST_F(DirectLimitsTest, GuessesFromManyAddressesPauseTheHost) {
  // Ready before the pause begins: the pause after the eleventh failure lasts one second.
  RawClient owner("127.0.0.30", port_);
  ASSERT_TRUE(owner.upgrade());
  for (int a = 10; a < 21; ++a) {
    EXPECT_EQ(guess("127.0.0." + std::to_string(a), "guess"), kWrong) << a;
  }
  owner.send_text(
      protocol::direct_offer_text("v=0\r\n", std::optional<std::string_view>("s3cret-pw")));
  EXPECT_EQ(owner.read_text(), kTooMany);
}

}  // namespace
}  // namespace zarvo
