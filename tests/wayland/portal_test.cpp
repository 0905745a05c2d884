// The desktop-portal path (the way to the screen on desktops without interfaces of their own,
// e.g. KDE) against a stand-in for the portal (portal_stub.py) on a private session bus, run by
// `stack.sh portal`. The stand-in hands out the stream of the test's PipeWire source
// (pw_source.c) and reports every call it gets, so the tests see what the host sends: the
// restore token it keeps, the options of each step, the input it posts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/injector.h"
#include "platform/linux/wayland/remote_desktop.h"
#include "platform/linux/wayland/wayland_screen.h"
#include "test_support.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using wltest::Child;
using wltest::is_probe_picture;
using wltest::picture_of;
using wltest::Size;
namespace wl = platform::wayland;

constexpr Size kSourceSize{640, 360};

class PortalStub : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* desktop = std::getenv("ZARVO_WL_DESKTOP");
    if (desktop == nullptr || std::string(desktop) != "portal") {
      GTEST_SKIP() << "run through `stack.sh portal`";
    }
    // Restore tokens of this test only.
    char dir[] = "/tmp/zarvo-portal-state.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    state_ = dir;
    setenv("XDG_STATE_HOME", dir, 1);
    source_ = std::make_unique<Child>(std::vector<std::string>{
        ZARVO_PW_SOURCE, std::to_string(kSourceSize.w), std::to_string(kSourceSize.h)});
    const int i = source_->wait_line("node ", 0, 5s);
    ASSERT_GE(i, 0) << "the PipeWire source did not start:\n" << source_->all();
    node_ = source_->line(i).substr(5);
  }
  void TearDown() override {
    portal_.reset();
    source_.reset();
    if (!state_.empty()) std::filesystem::remove_all(state_);
  }

  // Starts the stand-in with these arguments (after the stream's) and waits for its name.
  void start_portal(const std::vector<std::string>& args) {
    portal_.reset();  // its name is free once it has ended
    std::vector<std::string> argv{
        "/usr/bin/python3", ZARVO_PORTAL_STUB,
        "--node",           node_,
        "--size",           std::to_string(kSourceSize.w) + "x" + std::to_string(kSourceSize.h)};
    argv.insert(argv.end(), args.begin(), args.end());
    portal_ = std::make_unique<Child>(argv);
    ASSERT_GE(portal_->wait_line("ready", 0, 10s), 0) << "the stand-in portal did not start";
  }

  // The line of the stand-in's output for a call after line `from` (e.g. "call ScreenCast.Start").
  std::string call_line(const std::string& call, std::size_t from) {
    const int i = portal_->wait_line("call " + call, from, 2s);
    return i < 0 ? std::string() : portal_->line(i) + " ";
  }

  std::string state_, node_;
  std::unique_ptr<Child> source_, portal_;
};

TEST_F(PortalStub, CaptureThroughThePortalsStream) {
  struct Case {
    const char* name;
    std::vector<std::string> portal_args;
    const char* source_name;         // a part of the screen source's name
    std::vector<std::string> calls;  // in this order
  };
  const Case cases[] = {
      {"screen cast alone",
       {},
       "(ScreenCast)",
       {"ScreenCast.CreateSession", "ScreenCast.SelectSources cursor_mode=1 multiple=false",
        "ScreenCast.Start", "ScreenCast.OpenPipeWireRemote"}},
      {"remote desktop with its screen cast",
       {"--remote-desktop-version", "2"},
       "(RemoteDesktop)",
       {"RemoteDesktop.CreateSession", "RemoteDesktop.SelectDevices", "ScreenCast.SelectSources",
        "RemoteDesktop.Start", "ScreenCast.OpenPipeWireRemote"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_portal(c.portal_args);
    std::string session;
    {
      auto screen = wl::open_wayland_screen();
      ASSERT_TRUE(screen) << screen.error().text;
      EXPECT_NE(screen.value()->name().find(c.source_name), std::string::npos)
          << screen.value()->name();
      std::string seen;
      EXPECT_TRUE(picture_of(*screen.value(), kSourceSize, seen)) << "last picture: " << seen;
      std::size_t from = 0;
      for (const std::string& call : c.calls) {
        const int i = portal_->wait_line("call " + call, from, 500ms);
        EXPECT_GE(i, 0) << "no \"" << call << "\" after line " << from << ":\n" << portal_->all();
        if (i >= 0) from = static_cast<std::size_t>(i) + 1;
      }
    }
    // The session ends with the capture.
    EXPECT_GE(portal_->wait_line("close /org/freedesktop/portal/desktop/session/", 0, 3s), 0)
        << portal_->all();
  }
}

TEST_F(PortalStub, RestoreTokenIsKeptAndSentBackByTheNextSession) {
  struct Case {
    const char* name;
    std::vector<std::string> portal_args;
    const char* select;  // the step that carries the token
    bool persists;       // the portal's version can keep the consent
  };
  const Case cases[] = {
      {"screen cast v4", {}, "ScreenCast.SelectSources", true},
      {"remote desktop v2", {"--remote-desktop-version", "2"}, "RemoteDesktop.SelectDevices", true},
      // Older portals: persist_mode would fail the request; no token is asked for.
      {"screen cast v3", {"--screen-cast-version", "3"}, "ScreenCast.SelectSources", false},
      {"remote desktop v1",
       {"--remote-desktop-version", "1"},
       "RemoteDesktop.SelectDevices",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state_ + "/zar_vo");
    start_portal(c.portal_args);
    EXPECT_FALSE(wl::restore_token_stored());
    std::string sent;  // the token the last session got from the portal
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE("session " + std::to_string(n + 1));
      const std::size_t from = portal_->count();
      {
        auto d = wl::acquire_remote_desktop(false);
        ASSERT_TRUE(d) << d.error().text;
      }
      const std::string select = call_line(c.select, from);
      ASSERT_FALSE(select.empty()) << portal_->all();
      // The screen cast of a remote-desktop session never carries its own persistence.
      if (std::string(c.select) != "ScreenCast.SelectSources") {
        EXPECT_EQ(call_line("ScreenCast.SelectSources", from).find("persist_mode"),
                  std::string::npos)
            << portal_->all();
      }
      if (!c.persists) {
        EXPECT_EQ(select.find("persist_mode"), std::string::npos) << select;
        EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
        EXPECT_FALSE(wl::restore_token_stored());
        continue;
      }
      EXPECT_NE(select.find(" persist_mode=2 "), std::string::npos) << select;
      if (n == 0) {
        EXPECT_EQ(select.find("restore_token"), std::string::npos) << select;
      } else {
        // The newest token, the one the previous session was given.
        EXPECT_NE(select.find(" restore_token=" + sent + " "), std::string::npos)
            << "want " << sent << " in: " << select;
      }
      const int t = portal_->wait_line("token ", from, 2s);
      ASSERT_GE(t, 0) << portal_->all();
      sent = portal_->line(t).substr(6);
      EXPECT_TRUE(wl::restore_token_stored());
    }
  }
}

TEST_F(PortalStub, RefusedOrFailedRequestEndsWithTheReasonAndClosesTheSession) {
  struct Case {
    const char* refuse;              // the stand-in's --refuse
    std::vector<std::string> parts;  // of the error text
  };
  const Case cases[] = {
      // The user said no in the dialog: what happened, and which request.
      {"Start:1", {"拒绝", "org.freedesktop.portal.ScreenCast.Start"}},
      {"SelectSources:1", {"拒绝", "org.freedesktop.portal.ScreenCast.SelectSources"}},
      // Any other failure: the portal's code.
      {"Start:2", {"org.freedesktop.portal.ScreenCast.Start: 桌面门户回应 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    start_portal({"--refuse", c.refuse});
    const auto t0 = std::chrono::steady_clock::now();
    auto d = wl::acquire_remote_desktop(false);
    ASSERT_FALSE(d);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "an answered request was waited for";
    for (const std::string& part : c.parts) {
      EXPECT_NE(d.error().text.find(part), std::string::npos) << d.error().text;
    }
    EXPECT_GE(portal_->wait_line("close /org/freedesktop/portal/desktop/session/", 0, 3s), 0)
        << "the session was left open:\n"
        << portal_->all();
    EXPECT_FALSE(wl::restore_token_stored());
  }
  // Nothing is left behind that keeps the next, consented session from working.
  start_portal({});
  auto screen = wl::open_wayland_screen();
  ASSERT_TRUE(screen) << screen.error().text;
  std::string seen;
  EXPECT_TRUE(picture_of(*screen.value(), kSourceSize, seen)) << "last picture: " << seen;
}

// The stream changes size mid-cast (the monitor was resized): the capture follows in the same
// session, and so does the input, whose positions are pixels of the cast monitor.
TEST_F(PortalStub, CaptureAndInputFollowAResizedStream) {
  start_portal({"--remote-desktop-version", "2"});
  auto screen = wl::open_wayland_screen();
  ASSERT_TRUE(screen) << screen.error().text;
  std::string seen;
  ASSERT_TRUE(picture_of(*screen.value(), kSourceSize, seen)) << "last picture: " << seen;
  auto inj = input::Injector::create();
  ASSERT_TRUE(inj) << inj.error().text;

  auto motion_to = [&](double fx, double fy) {
    const std::size_t from = portal_->count();
    inj.value()->move_to(fx, fy);
    const int i = portal_->wait_line("notify NotifyPointerMotionAbsolute ", from, 2s);
    return i < 0 ? std::string("none") : portal_->line(i).substr(35);
  };
  EXPECT_EQ(motion_to(0.5, 0.25), node_ + " 320.0 90.0");
  for (const Size s : {Size{800, 600}, Size{320, 240}}) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    ASSERT_TRUE(source_->send("size " + std::to_string(s.w) + " " + std::to_string(s.h)));
    EXPECT_TRUE(picture_of(*screen.value(), s, seen)) << "last picture: " << seen;
    EXPECT_EQ(motion_to(0.5, 0.25),
              node_ + " " + std::to_string(s.w / 2) + ".0 " + std::to_string(s.h / 4) + ".0");
  }
}

}  // namespace
}  // namespace zarvo
