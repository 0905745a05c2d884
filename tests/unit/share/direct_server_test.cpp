// The direct-LAN endpoint through the exported functions: routing, the direct password and its
// refusal, a port already in use. Needs an X display for the injector (Xvfb in scripts/test).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "lib/runtime.h"
#include "net/ws_client.h"
#include "protocol/signaling.h"
#include "zarvo.h"

namespace zarvo {
namespace {

using boost::asio::ip::tcp;

std::uint16_t free_port() {
  boost::asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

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
    // Let the refused connections finish closing before the process exits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
  for (std::optional<std::string_view> pwd : {std::optional<std::string_view>{},
                                              std::optional<std::string_view>{"wrong"}}) {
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

TEST_F(DirectServer, PortInUseFailsTheStart) {
  EXPECT_EQ(zvo_share_start(port_, 1280), -1);
}

TEST_F(DirectServer, DirectPasswordIsReadable) {
  char buf[32];
  EXPECT_EQ(zvo_share_direct_password(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "s3cret-pw");
  EXPECT_EQ(zvo_share_direct_password(buf, 9), -1);  // no room for the NUL
  EXPECT_EQ(zvo_share_direct_password(nullptr, 9), -1);
}

}  // namespace
}  // namespace zarvo
