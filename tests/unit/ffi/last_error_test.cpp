// zvo_last_error: every failing exported call leaves its reason, per thread, in the words of its
// standard-error line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.h"
#include "zarvo.h"

namespace {

std::string last_error() {
  const int32_t need = zvo_last_error(nullptr, 0);
  std::string buf(static_cast<std::size_t>(need), '\0');
  EXPECT_EQ(zvo_last_error(buf.data(), static_cast<uint32_t>(buf.size())), 0);
  buf.resize(buf.size() - 1);
  return buf;
}

// A failure with a known text, so a case can tell a fresh text from a stale one.
void set_sentinel() {
  char tiny[1];
  ASSERT_EQ(zvo_lan_ip(tiny, 1), -1);
  ASSERT_EQ(last_error(), "缓冲区太小");
}

struct Case {
  const char* name;
  std::function<int32_t()> call;
  std::vector<std::string> texts;  // the reason, or one of them
};

class FailingCall : public testing::TestWithParam<Case> {};

TEST_P(FailingCall, LeavesItsReason) {
  set_sentinel();
  EXPECT_EQ(GetParam().call(), -1);
  EXPECT_THAT(GetParam().texts, testing::Contains(last_error()));
}

char g_id[16], g_pwd[16];

INSTANTIATE_TEST_SUITE_P(
    WithoutSession, FailingCall,
    testing::Values(
        Case{"NullServerUrl",
             [] {
               return zvo_share_start_server(nullptr, 1280, "u", nullptr, nullptr, nullptr, nullptr,
                                             g_id, 16, g_pwd, 16);
             },
             {"参数为空"}},
        Case{"NullAddress", [] { return zvo_control_connect(nullptr, 1); }, {"参数为空"}},
        // Without a share, or (after another case started one) without a controller.
        Case{"HostSendWithoutController",
             [] { return zvo_share_send_event("{\"t\":\"clip\"}"); },
             {"未在共享", "没有已连接的主控端"}},
        Case{"ControllerSendWithoutSession",
             [] { return zvo_control_send_event(nullptr, "{\"t\":\"kf\"}"); },
             {"未连接"}},
        Case{"FileWithoutSession",
             [] { return zvo_control_send_file(nullptr, "/etc/hostname"); },
             {"未连接"}},
        Case{"DirectPasswordBufferTooSmall",
             [] {
               char b[1];
               return zvo_share_direct_password(b, 1);
             },
             {"缓冲区太小"}}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The failure text is the reason of the standard-error line, not a second wording of it.
TEST(LastError, ConnectFailureMatchesItsErrorLine) {
  const std::uint16_t port = zarvo::test::free_port();  // nothing listens there
  ASSERT_NE(port, 0);
  set_sentinel();
  testing::internal::CaptureStderr();
  EXPECT_EQ(zvo_control_connect("127.0.0.1", port), -1);
  const std::string line = testing::internal::GetCapturedStderr();
  const std::string reason = last_error();
  EXPECT_FALSE(reason.empty());
  EXPECT_NE(reason, "缓冲区太小");
  EXPECT_EQ(line, "[主控] 连接失败: " + reason + "\n");
}

TEST(LastError, EachThreadKeepsItsOwn) {
  set_sentinel();
  std::string seen_before, seen_after;
  std::thread([&] {
    seen_before = last_error();  // nothing failed on this thread yet
    zvo_control_send_event(nullptr, "x");
    seen_after = last_error();
  }).join();
  EXPECT_EQ(seen_before, "");
  EXPECT_EQ(seen_after, "未连接");
  EXPECT_EQ(last_error(), "缓冲区太小");  // this thread's failure is untouched
}

TEST(LastError, ShortBufferGetsTheSizeNeededAndStaysUntouched) {
  set_sentinel();
  const std::string text = "缓冲区太小";
  const auto need = static_cast<int32_t>(text.size() + 1);
  EXPECT_EQ(zvo_last_error(nullptr, 100), need);
  char buf[64];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(zvo_last_error(buf, static_cast<uint32_t>(need - 1)), need);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(zvo_last_error(buf, static_cast<uint32_t>(need)), 0);
  EXPECT_EQ(std::string(buf), text);
}

TEST(LastError, SuccessLeavesTheLastFailure) {
  set_sentinel();
  char buf[64];
  ASSERT_EQ(zvo_lan_ip(buf, sizeof buf), 0);
  EXPECT_EQ(last_error(), "缓冲区太小");
}

// Without a display the host cannot post input: the start fails with the injector's line (it
// used to return -1 with no word at all).
TEST(LastError, ServerStartWithoutDisplayNamesTheInjector) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  ::setenv("DISPLAY", ":31999", 1);  // no such display
  set_sentinel();
  testing::internal::CaptureStderr();
  char id[16], pwd[16];
  const int32_t r = zvo_share_start_server("ws://127.0.0.1:1", 1280, "uid", nullptr, nullptr,
                                           nullptr, nullptr, id, sizeof id, pwd, sizeof pwd);
  const std::string line = testing::internal::GetCapturedStderr();
  if (display)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  EXPECT_EQ(r, -1);
  const std::string reason = last_error();
  EXPECT_EQ(reason.rfind("Injector 初始化失败: ", 0), 0u) << reason;
  EXPECT_EQ(line, "[被控] 启动失败: " + reason + "\n");
}

class WithDisplay : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
  }
  void TearDown() override { zvo_share_stop(); }
};

TEST_F(WithDisplay, ServerStartThatCannotReachTheServerSaysSo) {
  const std::uint16_t port = zarvo::test::free_port();
  ASSERT_NE(port, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port);
  set_sentinel();
  char id[16], pwd[16];
  EXPECT_EQ(zvo_share_start_server(url.c_str(), 1280, "uid", nullptr, nullptr, nullptr, nullptr, id,
                                   sizeof id, pwd, sizeof pwd),
            -1);
  EXPECT_EQ(last_error().rfind("连接信令服务器失败: ", 0), 0u) << last_error();
}

TEST_F(WithDisplay, DirectStartOnAPortInUseGivesTheSystemsReason) {
  // A listener of another program holds the port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  set_sentinel();
  testing::internal::CaptureStderr();
  EXPECT_EQ(zvo_share_start(ntohs(a.sin_port), 1280), -1);
  const std::string line = testing::internal::GetCapturedStderr();
  ::close(fd);
  EXPECT_EQ(last_error(), "Address already in use");
  EXPECT_EQ(line, "[被控] 启动失败: Address already in use\n");
}

}  // namespace
