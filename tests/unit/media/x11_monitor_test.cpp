// Several monitors on one X11 root: the capture shows the primary monitor only, at its own size,
// and injected positions land on that monitor. The choice itself is checked on reported
// layouts; the capture and the input backend on X servers of the test's own: an Xvfb whose RandR
// monitors the test defines (and changes), and an Xephyr that joins two screens with Xinerama.
// gtest and our headers before the X headers: Xlib's macros (None, Status, ...) break them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/private_x_server.h"
#include "input/injector.h"
#include "platform/linux/capture_x11.h"
#include "platform/linux/injector_x11.h"
#include "platform/linux/x11_monitor.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

namespace zarvo {
namespace {

using platform::x11::Head;
using platform::x11::primary_monitor;
using platform::x11::Rect;
using platform::x11::Transport;
using test::PrivateXServer;

TEST(PrimaryMonitor, ChoiceAmongReportedMonitors) {
  const Rect root{0, 0, 3000, 1200};
  const Rect left{0, 0, 1920, 1080}, right{1920, 0, 1080, 1200};
  struct Case {
    const char* what;
    std::vector<Head> randr, xinerama;
    Rect want;
  };
  const std::vector<Case> cases{
      {"no monitors reported: the whole root", {}, {}, root},
      {"one RandR monitor", {{left, false}}, {}, left},
      {"the primary flag wins over the position", {{left, false}, {right, true}}, {}, right},
      {"no primary: the one at the origin", {{right, false}, {left, false}}, {}, left},
      {"no primary, none at the origin: the first",
       {{{1920, 100, 1080, 1000}, false}, {{100, 0, 1000, 800}, false}},
       {},
       {1920, 100, 1080, 1000}},
      {"RandR knows one, Xinerama several: Xinerama's first head",
       {{left, false}},
       {{right, false}, {left, false}},
       right},
      {"RandR knows several: they win over Xinerama",
       {{left, false}, {right, true}},
       {{left, false}, {right, false}},
       right},
      {"no RandR, one Xinerama head: the whole root", {}, {{left, false}}, root},
      {"reaching past the root: clipped",
       {{{2500, 600, 1000, 1000}, true}},
       {},
       {2500, 600, 500, 600}},
      {"entirely outside the root: the whole root", {{{3000, 0, 100, 100}, true}}, {}, root},
      {"empty rectangle: the whole root", {{{0, 0, 0, 0}, true}}, {}, root},
  };
  for (const Case& c : cases) {
    const Rect got = primary_monitor(c.randr, c.xinerama, root);
    EXPECT_EQ(got, c.want) << c.what << ": got " << got.width << "x" << got.height << "+" << got.x
                           << "+" << got.y;
  }
}

// The test's own connection to a private server: draws, defines RandR monitors (they live as
// long as this connection) and reads the pointer.
class Client {
 public:
  explicit Client(const std::string& name) : d_(XOpenDisplay(name.c_str())) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* d() const { return d_; }
  Window root() const { return DefaultRootWindow(d_); }

  void fill(Rect r, unsigned long rgb) {
    GC gc = XCreateGC(d_, root(), 0, nullptr);
    XSetForeground(d_, gc, rgb);
    XFillRectangle(d_, root(), gc, r.x, r.y, static_cast<unsigned>(r.width),
                   static_cast<unsigned>(r.height));
    XFreeGC(d_, gc);
    XSync(d_, False);
  }

  bool has_randr_monitors() {
    int ev = 0, err = 0, major = 0, minor = 0;
    return XRRQueryExtension(d_, &ev, &err) && XRRQueryVersion(d_, &major, &minor) &&
           (major > 1 || (major == 1 && minor >= 5));
  }

  // Defines (or redefines) a monitor; with_output takes over the server's first output, whose
  // automatic monitor then goes away.
  void set_monitor(const char* name, Rect r, bool primary, bool with_output) {
    RROutput out = 0;
    if (with_output) {
      XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, root());
      if (res != nullptr && res->noutput > 0) out = res->outputs[0];
      if (res != nullptr) XRRFreeScreenResources(res);
    }
    XRRMonitorInfo* m = XRRAllocateMonitor(d_, out != 0 ? 1 : 0);
    m->name = XInternAtom(d_, name, False);
    m->primary = primary ? True : False;
    m->x = r.x;
    m->y = r.y;
    m->width = r.width;
    m->height = r.height;
    m->mwidth = r.width / 4;  // any physical size will do
    m->mheight = r.height / 4;
    if (out != 0) m->outputs[0] = out;
    XRRSetMonitor(d_, root(), m);
    XFree(m);
    XSync(d_, False);
  }

  void delete_monitor(const char* name) {
    XRRDeleteMonitor(d_, root(), XInternAtom(d_, name, False));
    XSync(d_, False);
  }

  std::pair<int, int> pointer() {
    Window r = 0, child = 0;
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d_, root(), &r, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

 private:
  Display* d_;
};

// The one colour (0xRRGGBB) every pixel of a picture has, or nothing when it has several.
std::optional<std::uint32_t> uniform_colour(const BgraFrame& f) {
  if (f.pixels.size() < 4) return std::nullopt;
  for (std::size_t i = 4; i < f.pixels.size(); i += 4) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (f.pixels[i + c] != f.pixels[c]) return std::nullopt;
    }
  }
  return (std::uint32_t{f.pixels[2]} << 16) | (std::uint32_t{f.pixels[1]} << 8) | f.pixels[0];
}

// Grabs until the picture has the wanted size (a change of monitors is followed from the next
// grab on, so the first grab must already do; the loop only bounds a slow server), 2 s at most.
BgraFrame grab_of_size(ScreenSource& src, std::size_t w, std::size_t h) {
  BgraFrame last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    Grab g = src.grab(0);
    if (g.status == GrabStatus::picture) last = std::move(g.frame);
    if (last.width == w && last.height == h) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

// Moves to a normalised position until the pointer is where expected (delivery through the
// server takes a moment; the backend rereads the monitors within half a second), 3 s at most.
std::pair<int, int> pointer_after_move(input::Injector& inj, Client& c, double x, double y,
                                       std::pair<int, int> want) {
  std::pair<int, int> p;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {
    inj.move_to(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    p = c.pointer();
  } while (p != want && std::chrono::steady_clock::now() < deadline);
  return p;
}

std::unique_ptr<input::Injector> injector_on(const std::string& display) {
  auto sink = platform::open_x11_input_sink(display.c_str());
  EXPECT_TRUE(sink.ok()) << sink.error().text;
  if (!sink.ok()) return nullptr;
  return std::make_unique<input::Injector>(std::move(sink).value());
}

constexpr unsigned long kRed = 0xff0000, kGreen = 0x00ff00, kBlue = 0x0000ff;

TEST(X11Monitors, RandrPrimaryMonitorIsCapturedAndTakesThePointerAndChangesAreFollowed) {
  PrivateXServer x("Xvfb", {"-screen", "0", "1920x1080x24", "-nolisten", "tcp", "+extension",
                            "RANDR", "+extension", "XTEST"});
  if (x.name().empty()) GTEST_SKIP() << "Xvfb did not start";
  Client c(x.name());
  ASSERT_NE(c.d(), nullptr);
  if (!c.has_randr_monitors()) GTEST_SKIP() << "this Xvfb has no RandR 1.5 monitors";

  // A big monitor on the left, a small primary one to the right and lower down; the rest of the
  // root (below the small one) belongs to no monitor.
  const Rect left{0, 0, 1280, 1080}, right{1280, 300, 640, 480};
  c.fill({0, 0, 1920, 1080}, kBlue);
  c.fill(left, kRed);
  c.fill(right, kGreen);
  c.set_monitor("zarvo-left", left, false, true);
  c.set_monitor("zarvo-right", right, true, false);

  for (Transport t : {Transport::shared_memory_first, Transport::get_image_only}) {
    auto src = platform::x11::open_x11_screen(x.name().c_str(), t);
    ASSERT_TRUE(src) << src.error().text;
    Grab g = (*src)->grab(0);
    ASSERT_EQ(g.status, GrabStatus::picture) << g.why;
    EXPECT_EQ((*src)->last_transport(), t);
    EXPECT_EQ(g.frame.width, 640u) << "transport " << int(t);
    EXPECT_EQ(g.frame.height, 480u) << "transport " << int(t);
    EXPECT_EQ(uniform_colour(g.frame), kGreen) << "transport " << int(t);
  }

  auto inj = injector_on(x.name());
  ASSERT_TRUE(inj);
  EXPECT_EQ(pointer_after_move(*inj, c, 0.5, 0.5, {1600, 540}), std::make_pair(1600, 540));
  EXPECT_EQ(pointer_after_move(*inj, c, 0, 0, {1280, 300}), std::make_pair(1280, 300));
  // The far corner stays on the monitor: one row lower would be off it.
  EXPECT_EQ(pointer_after_move(*inj, c, 1, 1, {1919, 779}), std::make_pair(1919, 779));

  // The primary monitor goes away: the one at the origin takes over, for a source and an
  // injector that were open before.
  auto src = platform::x11::open_x11_screen(x.name().c_str());
  ASSERT_TRUE(src) << src.error().text;
  EXPECT_EQ((*src)->grab(0).frame.width, 640u);
  c.delete_monitor("zarvo-right");
  const BgraFrame f = grab_of_size(**src, 1280, 1080);
  EXPECT_EQ(f.width, 1280u);
  EXPECT_EQ(f.height, 1080u);
  EXPECT_EQ(uniform_colour(f), kRed);
  EXPECT_EQ(pointer_after_move(*inj, c, 0.5, 0.5, {640, 540}), std::make_pair(640, 540));

  // A new primary monitor somewhere else.
  const Rect lower{400, 600, 800, 400};
  c.fill(lower, kBlue);
  c.set_monitor("zarvo-lower", lower, true, false);
  const BgraFrame g = grab_of_size(**src, 800, 400);
  EXPECT_EQ(g.width, 800u);
  EXPECT_EQ(g.height, 400u);
  EXPECT_EQ(uniform_colour(g), kBlue);
  EXPECT_EQ(pointer_after_move(*inj, c, 0.25, 0.5, {600, 800}), std::make_pair(600, 800));
}

TEST(X11Monitors, XineramaScreensWithoutRandrMonitorsUseTheFirstHead) {
  // Xephyr joins its two screens into one 1440x600 root, screen 0 on the right; RandR there
  // only knows screen 0 and places it at the origin, so only Xinerama tells where it really is.
  PrivateXServer host("Xvfb", {"-screen", "0", "1600x800x24", "-nolisten", "tcp"});
  if (host.name().empty()) GTEST_SKIP() << "Xvfb (the host of Xephyr) did not start";
  PrivateXServer x("Xephyr",
                   {"+xinerama", "-origin", "800,0", "-screen", "640x480x24", "-origin", "0,0",
                    "-screen", "800x600x24", "-nolisten", "tcp", "-no-host-grab"},
                   host.name());
  if (x.name().empty()) GTEST_SKIP() << "Xephyr did not start (package xserver-xephyr)";
  Client c(x.name());
  ASSERT_NE(c.d(), nullptr);

  const Rect first{800, 0, 640, 480}, second{0, 0, 800, 600};
  c.fill({0, 0, 1440, 600}, kBlue);
  c.fill(first, kGreen);
  c.fill(second, kRed);

  auto src = platform::x11::open_x11_screen(x.name().c_str());
  ASSERT_TRUE(src) << src.error().text;
  Grab g = (*src)->grab(0);
  ASSERT_EQ(g.status, GrabStatus::picture) << g.why;
  EXPECT_EQ(g.frame.width, 640u);
  EXPECT_EQ(g.frame.height, 480u);
  EXPECT_EQ(uniform_colour(g.frame), kGreen);

  auto inj = injector_on(x.name());
  ASSERT_TRUE(inj);
  EXPECT_EQ(pointer_after_move(*inj, c, 0.5, 0.5, {1120, 240}), std::make_pair(1120, 240));
  EXPECT_EQ(pointer_after_move(*inj, c, 0, 1, {800, 479}), std::make_pair(800, 479));
}

}  // namespace
}  // namespace zarvo
