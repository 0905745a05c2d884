// Host <-> controller end to end on loopback, directly and through the real zarvo-server.
#include <array>
#include <cmath>
#include <cstdlib>

#include "session_fixture.h"

namespace zarvo::itest {

bool pointer_on_display(int& x, int& y, int& width, int& height);

namespace {

// The colours of the host's test bars (B, G, R).
constexpr std::array<std::array<int, 3>, 6> kBars{{
    {40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {40, 200, 220}, {200, 40, 200}, {200, 200, 40}}};

// The bar colour a pixel is closest to, or -1 when it is near none of them.
int bar_of(const std::uint8_t* px) {
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(px[c] - kBars[i][c]));
    if (d <= 40) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(SessionTest, DirectFramesShowTheTestPatternAndPingsMeasureRtt) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_TRUE(eventually([&] { return frames_.count.load() >= 10; }, 20s)) << "no frames";
  {
    std::lock_guard lock(frames_.m);
    EXPECT_EQ(frames_.width, 640u);
    EXPECT_EQ(frames_.height, 400u);
    EXPECT_EQ(frames_.stride, frames_.width * 4);
    // The middle of every 40-pixel bar along a row shows one of the bar colours, and
    // neighbouring bars differ.
    const std::uint8_t* row = frames_.latest.data() + std::size_t{200} * frames_.stride;
    int prev = -2;
    for (std::uint32_t x = 20; x + 20 <= frames_.width; x += 40) {
      int bar = bar_of(row + x * 4);
      EXPECT_GE(bar, 0) << "pixel at x=" << x << " is no bar colour";
      EXPECT_NE(bar, prev) << "x=" << x;
      prev = bar;
    }
  }
  ASSERT_TRUE(eventually([] { return zvo_control_rtt_ms(nullptr) > 0; }, 10s));
  EXPECT_LT(zvo_control_rtt_ms(nullptr), 1000.0);
  EXPECT_EQ(zvo_control_is_open(), 1);
}

TEST_F(SessionTest, DirectPasswordIsRequired) {
  auto port = start_direct_host("right-one");
  for (const char* pwd : {"wrong", static_cast<const char*>(nullptr)}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(zvo_control_connect_pwd("127.0.0.1", port, pwd), -1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[主控] 连接失败: 密码错误"), std::string::npos) << err;
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zvo_control_connect("127.0.0.1", port), -1);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("密码错误"), std::string::npos);
  EXPECT_EQ(zvo_control_is_open(), 0);
  ASSERT_TRUE(connect_direct(port, "right-one"));
}

TEST_F(SessionTest, ConnectToNothingFailsWithTheConnectionError) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zvo_control_connect_pwd("127.0.0.1", free_port(), "x"), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[主控] 连接失败: "), std::string::npos) << err;
  EXPECT_EQ(zvo_control_send_event(nullptr, "{}"), -1);
  EXPECT_EQ(zvo_control_rtt_ms(nullptr), 0.0);
}

TEST_F(SessionTest, FilesArriveByteIdenticalWithProgress) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  struct Case {
    const char* name;
    std::size_t size;
  };
  for (Case c : {Case{"zero.bin", 0}, Case{"one-chunk.bin", 14000}, Case{"two-chunks.bin", 14001},
                 Case{"large.bin", 8 * 1024 * 1024 + 17}}) {
    SCOPED_TRACE(c.name);
    const std::string src = write_file(c.name, c.size);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> seen_total{0}, max_sent{0};
    std::thread poll([&] {
      while (!done) {
        std::uint64_t sent = 0, total = 0;
        if (zvo_control_file_progress(&sent, &total) == 1) {
          seen_total = total;
          max_sent = std::max<std::uint64_t>(max_sent, sent);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    const int rc = zvo_control_send_file(nullptr, src.c_str());
    done = true;
    poll.join();
    ASSERT_EQ(rc, 0);
    const std::string target = downloads(std::string("zarvo-") + c.name);
    ASSERT_TRUE(host_msgs_.wait_for(target)) << "host never reported " << target;
    EXPECT_EQ(slurp(target), slurp(src));
    if (c.size > 1000000) {
      EXPECT_EQ(seen_total.load(), c.size);
      EXPECT_GT(max_sent.load(), 0u);
    }
    EXPECT_EQ(zvo_control_file_progress(nullptr, nullptr), 0);
  }
}

TEST_F(SessionTest, ClipboardTravelsBothWays) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"clip","text":"从主控来"})"), 0);
  ASSERT_TRUE(host_msgs_.wait_for("从主控来"));
  EXPECT_EQ(host_msgs_.get().back(), R"({"t":"clip","text":"从主控来"})");
  const char* from_host = R"({"t":"clip","text":"from the host"})";
  ASSERT_TRUE(eventually([&] { return zvo_share_send_event(from_host) == 0; }));
  ASSERT_TRUE(ctl_msgs_.wait_for("from the host"));
  EXPECT_EQ(ctl_msgs_.get().back(), from_host);
}

TEST_F(SessionTest, MouseMoveReachesTheHostsDisplay) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!pointer_on_display(x, y, w, h)) GTEST_SKIP() << "no X display";
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  for (auto [fx, fy] : {std::pair{0.25, 0.5}, std::pair{0.75, 0.125}}) {
    const std::string text = "{\"t\":\"m\",\"x\":" + std::to_string(fx) + ",\"y\":" +
                             std::to_string(fy) + ",\"a\":\"move\",\"b\":0}";
    ASSERT_EQ(zvo_control_send_event(nullptr, text.c_str()), 0);
    const int ex = static_cast<int>(fx * w), ey = static_cast<int>(fy * h);
    EXPECT_TRUE(eventually([&] {
      pointer_on_display(x, y, w, h);
      return std::abs(x - ex) <= 2 && std::abs(y - ey) <= 2;
    })) << "pointer at " << x << "," << y << ", expected " << ex << "," << ey;
  }
}

TEST_F(SessionTest, DisconnectEndsTheHostsSessionAtOnce) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_TRUE(eventually([] { return zvo_share_send_event(R"({"t":"clip","text":"x"})") == 0; }));
  const auto t0 = std::chrono::steady_clock::now();
  zvo_control_disconnect();
  EXPECT_EQ(zvo_control_is_open(), 0);
  EXPECT_EQ(zvo_control_send_event(nullptr, "{}"), -1);
  // The host's channel closes: its sends fail well before its own liveness check would fire.
  ASSERT_TRUE(eventually([] { return zvo_share_send_event(R"({"t":"clip","text":"x"})") != 0; },
                         5s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  // A new connection to the same host works.
  ASSERT_TRUE(connect_direct(port));
  EXPECT_TRUE(eventually([&] { return frames_.count.load() > 0; }, 20s));
}

TEST_F(SessionTest, HostThatStopsIsNoticed) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_TRUE(eventually([] { return zvo_control_rtt_ms(nullptr) > 0; }));
  zvo_share_stop();
  EXPECT_TRUE(eventually([] { return zvo_control_is_open() == 0; }, 12s));
}

// ---- Through the signaling server ----

#ifdef ZARVO_SERVER_BIN
TEST_F(SessionTest, ServerModeSessionWithVideoFilesAndBye) {
  ServerProcess server(home_ / "server");
  ASSERT_NE(server.port(), 0) << "zarvo-server did not start";
  char id[16] = {}, pwd[16] = {};
  ASSERT_EQ(zvo_share_start_server(server.url().c_str(), 640, "it-uid", nullptr, nullptr, "it",
                                   "1.0", id, sizeof id, pwd, sizeof pwd),
            0);
  zvo_share_set_msg_cb(&Messages::cb, &host_msgs_);

  // Refusals carry the server's reason.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(zvo_control_connect_server(server.url().c_str(), id, "wrong", nullptr, 1), -1);
  EXPECT_EQ(zvo_control_connect_server(server.url().c_str(), "000000000", "x", nullptr, 1), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[主控] 连接失败: 密码错误"), std::string::npos) << err;
  EXPECT_NE(err.find("[主控] 连接失败: 设备不在线"), std::string::npos) << err;

  ASSERT_EQ(zvo_control_connect_server((server.url() + "/ws").c_str(), id, pwd, nullptr, 1), 0);
  zvo_control_set_frame_cb(nullptr, &Frames::cb, &frames_);
  zvo_control_set_msg_cb(nullptr, &Messages::cb, &ctl_msgs_);
  ASSERT_TRUE(eventually([&] { return frames_.count.load() >= 5; }, 20s));
  ASSERT_TRUE(eventually([] { return zvo_control_rtt_ms(nullptr) > 0; }));

  const std::string src = write_file("via-server.bin", 100000);
  ASSERT_EQ(zvo_control_send_file(nullptr, src.c_str()), 0);
  ASSERT_TRUE(host_msgs_.wait_for(downloads("zarvo-via-server.bin")));
  EXPECT_EQ(slurp(downloads("zarvo-via-server.bin")), slurp(src));

  // The host leaves: the server says "bye" and the session is marked closed.
  ::testing::internal::CaptureStdout();
  zvo_share_stop();
  EXPECT_TRUE(eventually([] { return zvo_control_is_open() == 0; }, 10s));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[主控] "), std::string::npos);
}

TEST_F(SessionTest, ServerModeFilesOnlySessionHasNoVideo) {
  ServerProcess server(home_ / "server");
  ASSERT_NE(server.port(), 0);
  char id[16] = {}, pwd[16] = {};
  ASSERT_EQ(zvo_share_start_server(server.url().c_str(), 640, "it-uid-2", nullptr, nullptr, "it",
                                   "1.0", id, sizeof id, pwd, sizeof pwd),
            0);
  zvo_share_set_msg_cb(&Messages::cb, &host_msgs_);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(zvo_control_connect_server(server.url().c_str(), id, pwd, nullptr, 0), 0);
  zvo_control_set_frame_cb(nullptr, &Frames::cb, &frames_);
  const std::string src = write_file("files-only.bin", 14001);
  ASSERT_EQ(zvo_control_send_file(nullptr, src.c_str()), 0);
  ASSERT_TRUE(host_msgs_.wait_for(downloads("zarvo-files-only.bin")));
  std::this_thread::sleep_for(500ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("[主控] 收到视频轨"), std::string::npos);
  EXPECT_EQ(frames_.count.load(), 0);
}
#endif

}  // namespace
}  // namespace zarvo::itest
