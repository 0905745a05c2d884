// Host <-> controller end to end on loopback, directly and through the real zarvo-server.
#include <array>
#include <cmath>
#include <cstdlib>

#include "common/stdout_file.h"
#include "common/test_cert.h"
#include "ffi/process_state.h"
#include "session_fixture.h"

namespace zarvo::itest {

bool pointer_on_display(int& x, int& y, int& width, int& height);

namespace {

// The colours of the host's test bars (B, G, R).
constexpr std::array<std::array<int, 3>, 6> kBars{
    {{40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {40, 200, 220}, {200, 40, 200}, {200, 200, 40}}};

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
    const std::string text = "{\"t\":\"m\",\"x\":" + std::to_string(fx) +
                             ",\"y\":" + std::to_string(fy) + ",\"a\":\"move\",\"b\":0}";
    ASSERT_EQ(zvo_control_send_event(nullptr, text.c_str()), 0);
    const int ex = static_cast<int>(fx * w), ey = static_cast<int>(fy * h);
    EXPECT_TRUE(eventually([&] {
      pointer_on_display(x, y, w, h);
      return std::abs(x - ex) <= 2 && std::abs(y - ey) <= 2;
    })) << "pointer at "
        << x << "," << y << ", expected " << ex << "," << ey;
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
  ASSERT_TRUE(
      eventually([] { return zvo_share_send_event(R"({"t":"clip","text":"x"})") != 0; }, 5s));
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

TEST_F(SessionTest, QualityRequestChangesThePictureSize) {
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_TRUE(eventually([&] { return frames_.count.load() >= 3; }, 20s));
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"quality","w":1280})"), 0);
  const bool resized = eventually(
      [&] {
        std::lock_guard lock(frames_.m);
        return frames_.width == 1280 && frames_.height == 800;
      },
      15s);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(resized) << "frames stayed " << frames_.width << "x" << frames_.height;
  EXPECT_NE(out.find("[被控] 画面尺寸 (640, 400) -> (1280, 800)，重建编码器"), std::string::npos)
      << out;
}

TEST_F(SessionTest, KeyFrameRequestBringsAKeyFrameAtOnce) {
  // The moving bars make the encoder start new scenes with key frames of its own; a still
  // screen does not, so this case streams the (unchanging) display itself.
  int px = 0, py = 0, w = 0, h = 0;
  if (!pointer_on_display(px, py, w, h)) GTEST_SKIP() << "no X display";
  ::unsetenv("ZARVO_TEST_PATTERN");  // read at every picture: off for the whole case
  struct Restore {
    ~Restore() { ::setenv("ZARVO_TEST_PATTERN", "1", 1); }
  } restore;
  auto port = start_direct_host();
  ASSERT_TRUE(connect_direct(port));
  ASSERT_TRUE(eventually([&] { return frames_.count.load() >= 3; }, 20s));
  auto session = ffi::current_control_session();
  ASSERT_TRUE(session);
  // Once the start's key frames are through, the encoder's own rhythm (one every 120 pictures)
  // leaves a quiet second; the key frame asked for must come within it.
  std::uint64_t quiet = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const auto k = session->key_frames.load();
        std::this_thread::sleep_for(1s);
        quiet = session->key_frames.load();
        return quiet == k;
      },
      15s))
      << "key frames keep coming without a request";
  ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"kf"})"), 0);
  EXPECT_TRUE(eventually([&] { return session->key_frames.load() > quiet; }, 1s))
      << "no key frame within 1 s of the request";
}

TEST_F(SessionTest, SessionEndsAtItsTimeLimit) {
  ::setenv("ZARVO_SESSION_LIMIT_S", "2", 1);
  auto port = start_direct_host();
  ::unsetenv("ZARVO_SESSION_LIMIT_S");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(connect_direct(port));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(eventually([&] { return frames_.count.load() > 0; }, 20s));
  const bool ended = eventually([] { return zvo_control_is_open() == 0; }, 15s);
  const auto took = std::chrono::steady_clock::now() - t0;
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ended) << "the session outlived its 2 s limit";
  EXPECT_GE(took, 1500ms);
  EXPECT_NE(out.find("[被控] 会话结束"), std::string::npos) << out;
  // The host itself keeps serving: the next controller gets a new session.
  const int before = frames_.count.load();
  ASSERT_TRUE(connect_direct(port));
  EXPECT_TRUE(eventually([&] { return frames_.count.load() > before; }, 20s));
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

  // The host leaves: the server says "bye" and the session is marked closed. The channel's close
  // also closes the session, so the test waits for the line only the "bye" makes.
  zarvo::test::StdoutFile out;
  zvo_share_stop();
  EXPECT_TRUE(eventually([] { return zvo_control_is_open() == 0; }, 10s));
  EXPECT_TRUE(
      eventually([&] { return out.text().find("[主控] 对端已断开\n") != std::string::npos; }, 10s))
      << out.text();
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
TEST_F(SessionTest, SecureSignalingWithTheServersOwnCertificate) {
  const fs::path certs = home_ / "certs";
  fs::create_directories(certs);
  test::make_certificate(certs / "cert.pem", certs / "key.pem");
  ServerProcess server(home_ / "server", (certs / "cert.pem").string(),
                       (certs / "key.pem").string());
  ASSERT_NE(server.port(), 0);
  ASSERT_EQ(server.url().rfind("wss://", 0), 0u);
  char id[16] = {}, pwd[16] = {};

  // A certificate nobody vouches for is refused.
  ::unsetenv("ZARVO_CA_FILE");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(zvo_share_start_server(server.url().c_str(), 640, "tls-uid", nullptr, nullptr, "it",
                                   "1.0", id, sizeof id, pwd, sizeof pwd),
            -1);
  ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStderr();
  zvo_share_stop();

  // Named as the trusted certificate of a self-hosted server, it is accepted on both sides.
  ::setenv("ZARVO_CA_FILE", (certs / "cert.pem").c_str(), 1);
  ASSERT_EQ(zvo_share_start_server(server.url().c_str(), 640, "tls-uid", nullptr, nullptr, "it",
                                   "1.0", id, sizeof id, pwd, sizeof pwd),
            0);
  const int rc = zvo_control_connect_server(server.url().c_str(), id, pwd, nullptr, 1);
  ::unsetenv("ZARVO_CA_FILE");
  ASSERT_EQ(rc, 0);
  zvo_control_set_frame_cb(nullptr, &Frames::cb, &frames_);
  EXPECT_TRUE(eventually([&] { return frames_.count.load() >= 3; }, 20s));
}
#endif

}  // namespace
}  // namespace zarvo::itest
