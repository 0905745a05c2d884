// Capture and input on a real (headless) Wayland desktop, run by stack.sh inside a private
// session: GNOME's mutter or sway with the wlroots portal. A probe client fills the screen with a
// known picture and reports the input events it gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "input/injector.h"
#include "platform/linux/wayland/wayland_screen.h"
#include "test_support.h"
#include "zarvo.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using wltest::Child;
using wltest::is_probe_picture;
using wltest::picture_of;
using wltest::rgb_at;
using wltest::Size;

class WaylandDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) GTEST_SKIP() << "run through stack.sh";
    const char* s = std::getenv("ZARVO_WL_SIZE");
    ASSERT_TRUE(s && std::sscanf(s, "%dx%d", &size_.w, &size_.h) == 2);
    unsetenv("ZARVO_TEST_PATTERN");
    probe_ = std::make_unique<Child>(std::vector<std::string>{ZARVO_WL_PROBE, "120"});
    // A compositor may configure the window at a size of its choice first, then full screen.
    const std::string full = "size " + std::to_string(size_.w) + " " + std::to_string(size_.h);
    ASSERT_GE(probe_->wait_line(full, 0, 10s), 0) << "the probe window does not cover the screen:\n"
                                                  << probe_->all();
  }

  Size size_;
  std::unique_ptr<Child> probe_;
};

TEST_F(WaylandDesktop, CaptureShowsTheClientsPictureAtFullSize) {
  Capturer capturer;
  std::optional<BgraFrame> f;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    f = capturer.grab(0);
    if (f && rgb_at(*f, f->width / 4, f->height / 4)[0] == 255) break;
    std::this_thread::sleep_for(33ms);
  }
  ASSERT_TRUE(f) << "no picture within 10 s";
  std::printf("source: %s\n", capturer.source_name().c_str());
  EXPECT_EQ(f->width, static_cast<std::size_t>(size_.w));
  EXPECT_EQ(f->height, static_cast<std::size_t>(size_.h));
  struct Case {
    double fx, fy;
    std::array<int, 3> rgb;
  };
  for (const Case& c : {Case{0.25, 0.25, {255, 0, 0}}, Case{0.75, 0.25, {0, 255, 0}},
                        Case{0.25, 0.75, {0, 0, 255}}, Case{0.75, 0.75, {255, 255, 255}}}) {
    const auto x = static_cast<std::size_t>(c.fx * f->width);
    const auto y = static_cast<std::size_t>(c.fy * f->height);
    EXPECT_EQ(rgb_at(*f, x, y), c.rgb) << "at " << x << "," << y;
  }
  for (std::size_t i = 3; i < f->pixels.size(); i += 4) ASSERT_EQ(f->pixels[i], 255) << i;
  // Scaled down to a width limit like any screen.
  auto small = capturer.grab(640);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 640u);
  EXPECT_EQ(small->height, static_cast<std::size_t>(size_.h) * 640 / size_.w & ~std::size_t{1});
  // Frames keep coming at the pace of the loop, not only once.
  int pictures = 0;
  for (int i = 0; i < 15; ++i) {
    if (capturer.grab(0)) ++pictures;
    std::this_thread::sleep_for(33ms);
  }
  EXPECT_EQ(pictures, 15);
}

// Changes the mode of the desktop's monitor. Only sway here: mutter's headless virtual monitor
// has a single mode (DisplayConfig.ApplyMonitorsConfig refuses any other as an invalid mode).
bool set_monitor_mode(Size s) {
  const std::string cmd = "swaymsg output HEADLESS-1 mode " + std::to_string(s.w) + "x" +
                          std::to_string(s.h) + " >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(WaylandDesktop, CaptureFollowsAResizeOfTheMonitor) {
  const char* desktop = std::getenv("ZARVO_WL_DESKTOP");
  if (desktop == nullptr || std::string(desktop) != "sway") {
    GTEST_SKIP() << "the monitor's mode can be changed on sway only (mutter's headless virtual "
                    "monitor has a single mode)";
  }
  // The screen source itself rather than a Capturer: a Capturer would open a new session when
  // the stream broke, which would hide the break.
  auto opened = platform::wayland::open_wayland_screen();
  ASSERT_TRUE(opened) << opened.error().text;
  auto& screen = *opened.value();
  std::string seen;
  ASSERT_TRUE(picture_of(screen, size_, seen)) << "last picture " << seen;

  // The later cases expect the monitor at its start size, also when this one fails midway.
  struct Restore {
    Size size;
    Child& probe;
    bool needed = true;
    ~Restore() {
      if (!needed) return;
      const std::size_t from = probe.count();
      if (set_monitor_mode(size)) {
        probe.wait_line("size " + std::to_string(size.w) + " " + std::to_string(size.h), from);
      }
    }
  } restore{size_, *probe_, true};
  // Smaller and then larger than the start, in both directions; each in the same session.
  for (const Size s : {Size{1024, 768}, Size{1600, 900}, size_}) {
    const std::size_t from = probe_->count();
    const std::uint64_t frames = screen.stream().frames_received();
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_monitor_mode(s)) << s.w << "x" << s.h;
    ASSERT_GE(probe_->wait_line("size " + std::to_string(s.w) + " " + std::to_string(s.h), from), 0)
        << probe_->all();
    EXPECT_TRUE(picture_of(screen, s, seen)) << "no " << s.w << "x" << s.h << " picture; last " << seen;
    std::printf("%dx%d: picture after %lld ms\n", s.w, s.h,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count()));
    EXPECT_GT(screen.stream().frames_received(), frames);
  }
  restore.needed = false;  // back at the start size
}

TEST_F(WaylandDesktop, InjectedInputReachesTheClient) {
  // As in a share: the screen is being captured while input comes in (both share one session of
  // the compositor; positions are pixels of the captured monitor).
  Capturer capturer;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!capturer.grab(0) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(33ms);
  }
  auto made = input::Injector::create();
  ASSERT_TRUE(made) << made.error().text;
  auto& inj = *made.value();
  // A new session's virtual pointer takes a moment to be set up in the compositor (mutter 43
  // places absolute moves wrongly for about a second after the start; a share's session is
  // started long before its first controller). Wait until a move lands where it is sent.
  const std::string corner =
      "motion " + std::to_string(size_.w / 10) + " " + std::to_string(size_.h / 10);
  bool settled = false;
  for (int i = 0; i < 20 && !settled; ++i) {
    const std::size_t before = probe_->count();
    inj.move_to(0.1, 0.1);
    settled = probe_->wait_line(corner, before, 300ms) >= 0;
    if (!settled) {
      inj.move_to(0.9, 0.9);
      std::this_thread::sleep_for(50ms);
    }
  }
  ASSERT_TRUE(settled) << "the pointer never landed where it was sent:\n" << probe_->all();

  auto expect_line = [&](const std::string& want, std::size_t from) {
    const int i = probe_->wait_line(want, from, 3s);
    EXPECT_GE(i, 0) << "no \"" << want << "\" after line " << from << ":\n" << probe_->all();
  };

  std::size_t from = probe_->count();
  inj.move_to(0.25, 0.5);
  expect_line("motion " + std::to_string(size_.w / 4) + " " + std::to_string(size_.h / 2), from);

  from = probe_->count();
  inj.button(0, true, 0.75, 0.25);
  inj.button(0, false, 0.75, 0.25);
  expect_line("motion " + std::to_string(size_.w * 3 / 4) + " " + std::to_string(size_.h / 4),
              from);
  expect_line("button 272 1", from);
  expect_line("button 272 0", from);
  from = probe_->count();
  inj.button(2, true, 0.75, 0.25);
  inj.button(2, false, 0.75, 0.25);
  expect_line("button 273 1", from);
  expect_line("button 273 0", from);

  // 60 pixels are two wheel clicks. dy = -60 is a wheel value of +60, up: -2 steps on Wayland
  // (negative is up / left there); dx = 60 is a wheel value of -60, right: +2. Compositors may
  // hand the client one event of two steps or two of one.
  auto steps = [&](int axis, std::size_t start, int want) {
    int sum = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (sum != want && std::chrono::steady_clock::now() < end) {
      sum = 0;
      for (std::size_t i = start; i < probe_->count(); ++i) {
        int a = 0, n = 0;
        if (std::sscanf(probe_->line(static_cast<int>(i)).c_str(), "axis %d %d", &a, &n) == 2 &&
            a == axis) {
          sum += n;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return sum;
  };
  from = probe_->count();
  inj.scroll(0, -60);
  EXPECT_EQ(steps(0, from, -2), -2) << probe_->all();
  from = probe_->count();
  inj.scroll(60, 0);
  EXPECT_EQ(steps(1, from, 2), 2) << probe_->all();

  // Keys: a warm-up key first (the keyboard is created by the first one).
  inj.key(0x31, true, 0);  // space
  inj.key(0x31, false, 0);
  probe_->wait_line("key space 0", 0, 3s);
  from = probe_->count();
  inj.key(0x00, true, 0);  // kVK_ANSI_A
  inj.key(0x00, false, 0);
  expect_line("key a 1 -", from);
  expect_line("key a 0 -", from);
  from = probe_->count();
  inj.key(0x00, true, 0x20000);  // with Shift in the flags
  inj.key(0x00, false, 0x20000);
  expect_line("key A 1 shift", from);
  from = probe_->count();
  inj.key(0x08, true, 0x40000);  // kVK_ANSI_C with Control
  inj.key(0x08, false, 0x40000);
  expect_line("key c 1 ctrl", from);
  from = probe_->count();
  inj.key(0x24, true, 0);  // Return
  inj.key(0x24, false, 0);
  expect_line("key Return 1 -", from);
}

TEST_F(WaylandDesktop, PermissionRowsSayWhatThisDesktopUses) {
  char text[512];
  const int32_t n = zvo_permission_text(1, text, sizeof text);
  ASSERT_GT(n, 1);
  std::printf("input: %s\nscreen permission: %d, input permission: %d\n", text,
              zvo_screen_permission(), zvo_input_permission());
  EXPECT_TRUE(zvo_input_permission()) << text;
  const int32_t m = zvo_permission_text(0, text, sizeof text);
  ASSERT_GT(m, 1);
  std::printf("screen: %s\n", text);
  EXPECT_TRUE(zvo_request_screen_permission()) << text;
  zvo_permission_text(0, text, sizeof text);
  EXPECT_TRUE(zvo_screen_permission()) << "after the request: " << text;
  EXPECT_EQ(zvo_screen_warmup(), 1);
}

// Frames from the controller's FrameCallback: a count and the latest picture.
struct Frames {
  std::mutex m;
  std::vector<std::uint8_t> latest;
  std::uint32_t width = 0, height = 0;
  std::atomic<int> count{0};
  static void cb(void* ctx, std::uint32_t w, std::uint32_t h, const std::uint8_t* bgra,
                 std::uint32_t stride) {
    auto* self = static_cast<Frames*>(ctx);
    std::lock_guard lock(self->m);
    self->latest.assign(bgra, bgra + std::size_t{stride} * h);
    self->width = w;
    self->height = h;
    self->count++;
  }
};

// The whole session: zarvo-cli shares this desktop in direct mode; a controller in this process
// connects, receives the picture and moves the pointer.
TEST_F(WaylandDesktop, WholeSessionWithZarvoCliShare) {
  setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
  setenv("ZARVO_NO_TURN", "1", 1);
  setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);  // nothing listens: harmless on loopback
  setenv("ZARVO_SW_ENC", "1", 1);  // no hardware-encoder probing on a machine without one
  const int port = 20000 + static_cast<int>(getpid() % 20000);
  const std::string port_text = std::to_string(port);
  pid_t host = fork();
  if (host == 0) {
    execl(ZARVO_CLI, ZARVO_CLI, "share", "--direct", port_text.c_str(), "--pwd", "wl-secret",
          "--width", "1280", "--duration", "40", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(host, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      zvo_control_disconnect();
      kill(pid, SIGTERM);
      for (int i = 0; i < 60 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) {
        std::this_thread::sleep_for(50ms);
      }
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
  } stop{host};
  bool connected = false;
  for (int i = 0; i < 40 && !connected; ++i) {
    connected = zvo_control_connect_pwd("127.0.0.1", port, "wl-secret") == 0;
    if (!connected) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(connected) << "the controller did not connect to zarvo-cli share";
  Frames frames;
  zvo_control_set_frame_cb(nullptr, &Frames::cb, &frames);
  const auto first_by = std::chrono::steady_clock::now() + 15s;
  while (frames.count.load() == 0 && std::chrono::steady_clock::now() < first_by) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(frames.count.load(), 0) << "no video";
  const int before = frames.count.load();
  std::this_thread::sleep_for(3s);
  const double fps = (frames.count.load() - before) / 3.0;
  std::printf("controller: %.1f fps\n", fps);
  // ~30 a second; the bound leaves room for a machine busy with other builds.
  EXPECT_GE(fps, 15.0);
  {
    std::lock_guard lock(frames.m);
    EXPECT_EQ(frames.width, 1280u);
    // The picture's quadrants, through H.264: within a small tolerance.
    const auto near = [&](double fx, double fy, std::array<int, 3> rgb) {
      const std::size_t x = static_cast<std::size_t>(fx * frames.width);
      const std::size_t y = static_cast<std::size_t>(fy * frames.height);
      const std::uint8_t* p = &frames.latest[(y * frames.width + x) * 4];
      return std::abs(p[2] - rgb[0]) < 24 && std::abs(p[1] - rgb[1]) < 24 &&
             std::abs(p[0] - rgb[2]) < 24;
    };
    EXPECT_TRUE(near(0.25, 0.25, {255, 0, 0}));
    EXPECT_TRUE(near(0.75, 0.75, {255, 255, 255}));
  }
  // The pointer follows the controller (a few tries: the host's session may still be settling).
  const std::string want =
      "motion " + std::to_string(size_.w * 3 / 10) + " " + std::to_string(size_.h * 6 / 10);
  bool moved = false;
  for (int i = 0; i < 20 && !moved; ++i) {
    const std::size_t from = probe_->count();
    ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"m","x":0.8,"y":0.2,"a":"move","b":0})"), 0);
    ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"m","x":0.3,"y":0.6,"a":"move","b":0})"), 0);
    moved = probe_->wait_line(want, from, 300ms) >= 0;
  }
  EXPECT_TRUE(moved) << probe_->all();
}

}  // namespace
}  // namespace zarvo
