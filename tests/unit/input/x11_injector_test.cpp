// The injector with its X11/XTest backend on the test X display ($DISPLAY, Xvfb 1920x1080): where
// the pointer lands, which buttons, wheel clicks and keys (with which modifiers) a client sees.
// gtest before the X headers: Xlib's macros (None, Bool, ...) break gtest's templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "input/injector.h"
#include "x_recorder.h"

namespace zarvo::input {
namespace {

using zarvo::testing::XEv;
using zarvo::testing::XRecorder;

constexpr unsigned kAllMods =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

bool is_modifier_sym(KeySym s) { return IsModifierKey(s); }

class X11InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rec.ok()) {
      GTEST_SKIP() << "no X display";
    }
    auto r = Injector::create();
    ASSERT_TRUE(r.ok()) << r.error().text;
    inj = std::move(r).value();
    ASSERT_EQ(rec.state() & kAllMods, 0u) << "the display starts with a modifier in effect";
  }
  void TearDown() override {
    inj.reset();
    if (rec.ok()) {
      EXPECT_EQ(rec.state() & (kAllMods | Button1Mask), 0u) << "state left behind";
    }
  }

  // Presses and releases F12 and returns what arrived before it: a marker that everything posted
  // earlier has been delivered.
  std::vector<XEv> events_then_marker() {
    inj->key(0x6F, true, 0);
    inj->key(0x6F, false, 0);
    auto evs = rec.until([](const XEv& e) { return e.type == KeyRelease && e.sym == XK_F12; });
    EXPECT_GE(evs.size(), 2u);
    if (evs.size() >= 2) evs.resize(evs.size() - 2);
    return evs;
  }

  // The key events of non-modifier keys, as (type, keysym, modifier state).
  static std::vector<std::tuple<int, KeySym, unsigned>> keys_of(const std::vector<XEv>& evs) {
    std::vector<std::tuple<int, KeySym, unsigned>> out;
    for (const auto& e : evs) {
      if ((e.type == KeyPress || e.type == KeyRelease) && !is_modifier_sym(e.sym)) {
        out.emplace_back(e.type, e.sym, e.state & kAllMods);
      }
    }
    return out;
  }

  // The pointer position once the server has it, waiting up to 2 s for the expected one.
  std::pair<int, int> pointer_settles_at(std::pair<int, int> want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto p = rec.pointer();
    while (p != want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      p = rec.pointer();
    }
    return p;
  }

  XRecorder rec;
  std::unique_ptr<Injector> inj;
};

TEST_F(X11InjectorTest, PointerLandsOnTheMappedPoint) {
  inj->move_to(0.5, 0.5);
  EXPECT_EQ(pointer_settles_at({960, 540}), std::make_pair(960, 540));
  inj->move_to(-0.5, 0.25);
  EXPECT_EQ(pointer_settles_at({0, 270}), std::make_pair(0, 270));
  inj->move_to(1, 1);  // one past the last pixel: the server keeps it on the screen
  EXPECT_EQ(pointer_settles_at({1919, 1079}), std::make_pair(1919, 1079));
}

TEST_F(X11InjectorTest, ButtonsAndDrags) {
  inj->button(0, true, 0.25, 0.25);
  inj->move_to(0.5, 0.5);
  inj->button(0, false, 0.75, 0.75);
  inj->move_to(0.5, 0.25);
  inj->button(2, true, 0.5, 0.5);
  inj->button(2, false, 0.5, 0.5);
  inj->button(1, true, 0.5, 0.5);
  inj->button(1, false, 0.5, 0.5);
  inj->button(3, true, 0.5, 0.5);  // no such button: nothing
  auto evs = events_then_marker();

  std::vector<std::tuple<int, unsigned, int, int>> buttons;
  for (const auto& e : evs) {
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      buttons.emplace_back(e.type, e.button, e.x, e.y);
    }
  }
  std::vector<std::tuple<int, unsigned, int, int>> want{
      {ButtonPress, 1, 480, 270},   {ButtonRelease, 1, 1440, 810}, {ButtonPress, 3, 960, 540},
      {ButtonRelease, 3, 960, 540}, {ButtonPress, 2, 960, 540},    {ButtonRelease, 2, 960, 540}};
  EXPECT_EQ(buttons, want);

  // The move between left press and release is a drag; the one after it is not.
  auto drag = std::find_if(evs.begin(), evs.end(), [](const XEv& e) {
    return e.type == MotionNotify && e.x == 960 && e.y == 540;
  });
  ASSERT_NE(drag, evs.end());
  EXPECT_TRUE(drag->state & Button1Mask);
  auto plain = std::find_if(evs.begin(), evs.end(), [](const XEv& e) {
    return e.type == MotionNotify && e.x == 960 && e.y == 270;
  });
  ASSERT_NE(plain, evs.end());
  EXPECT_FALSE(plain->state & Button1Mask);
}

TEST_F(X11InjectorTest, ScrollBecomesWheelClicks) {
  constexpr double P = WheelAccumulator::kPixelsPerClick;
  inj->scroll(0, -2 * P);                              // up, 2 clicks
  inj->scroll(0, 3 * P);                               // down, 3 clicks
  inj->scroll(-P, 0);                                  // left, 1 click
  inj->scroll(P, 0.5);                                 // right, 1 click; the 0.5 is dropped
  for (int i = 0; i < 3; ++i) inj->scroll(0, -P / 3);  // small steps add up to one click up
  auto evs = events_then_marker();
  std::vector<unsigned> presses;
  for (const auto& e : evs) {
    if (e.type == ButtonPress) presses.push_back(e.button);
  }
  EXPECT_EQ(presses, (std::vector<unsigned>{4, 4, 5, 5, 5, 6, 7, 4}));
}

TEST_F(X11InjectorTest, KeysWithFlagsCarryExactlyThoseModifiers) {
  struct Case {
    std::uint64_t f;
    KeySym sym;
    unsigned state;
  };
  const Case cases[] = {
      {0, XK_a, 0},
      {0x20000, XK_A, ShiftMask},
      {0x40000, XK_a, ControlMask},
      {0x80000, XK_a, Mod1Mask},
      {0x100000, XK_a, Mod4Mask},  // Command is Super
      {0x10000, XK_A, LockMask},
      {0x1E0000, XK_A, ShiftMask | ControlMask | Mod1Mask | Mod4Mask},
      {0x1FF, XK_a, 0},                // only the non-coalesced bit
      {0x400000 | 0x800000, XK_a, 0},  // Help, Fn: no modifier
  };
  for (const auto& c : cases) {
    inj->key(0x00, true, c.f);
    inj->key(0x00, false, c.f);
    auto keys = keys_of(events_then_marker());
    ASSERT_EQ(keys.size(), 2u) << std::hex << c.f;
    EXPECT_EQ(keys[0], std::make_tuple(KeyPress, c.sym, c.state)) << std::hex << c.f;
    EXPECT_EQ(std::get<0>(keys[1]), KeyRelease);
    EXPECT_EQ(rec.state() & kAllMods, 0u) << "not restored after f=" << std::hex << c.f;
  }
}

TEST_F(X11InjectorTest, HeldModifierKeysArePutAsideForExactFlagsAndKeptForZero) {
  inj->key(0x38, true, 0x20000);  // left Shift down, as the controller sends it
  inj->key(0x0B, true, 0);        // 'b' as is: shifted
  inj->key(0x0B, false, 0);
  inj->key(0x0B, true, 0x100);  // flags without Shift: not shifted
  inj->key(0x0B, false, 0x100);
  inj->key(0x0B, true, 0x20000);  // flags with Shift: still shifted, nothing to do
  inj->key(0x0B, false, 0x20000);
  auto keys = keys_of(events_then_marker());
  std::vector<std::tuple<int, KeySym, unsigned>> want{
      {KeyPress, XK_B, ShiftMask}, {KeyRelease, XK_B, ShiftMask}, {KeyPress, XK_b, 0},
      {KeyRelease, XK_b, 0},       {KeyPress, XK_B, ShiftMask},   {KeyRelease, XK_B, ShiftMask}};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(rec.state() & kAllMods, unsigned{ShiftMask}) << "the held Shift must stay held";
  inj->key(0x38, false, 0);
  events_then_marker();
  EXPECT_EQ(rec.state() & kAllMods, 0u);
}

TEST_F(X11InjectorTest, CapsLockIsImposedOnlyOnKeysWithACase) {
  inj->key(0x39, true, 0);  // Caps Lock on, as the controller's key
  inj->key(0x39, false, 0);
  events_then_marker();
  ASSERT_EQ(rec.state() & kAllMods, unsigned{LockMask});
  inj->key(0x00, true, 0);  // as is: the lock applies
  inj->key(0x00, false, 0);
  inj->key(0x00, true, 0x20000);  // Shift only: the lock is put aside for the key
  inj->key(0x00, false, 0x20000);
  inj->key(0x12, true, 0x20000);  // '1' has no case: the lock is not touched
  inj->key(0x12, false, 0x20000);
  auto evs = events_then_marker();
  std::vector<std::tuple<int, KeySym, unsigned>> want{
      {KeyPress, XK_A, LockMask},
      {KeyRelease, XK_A, LockMask},
      {KeyPress, XK_A, ShiftMask},
      {KeyRelease, XK_A, ShiftMask},
      {KeyPress, XK_exclam, ShiftMask | LockMask},
      {KeyRelease, XK_exclam, ShiftMask | LockMask}};
  EXPECT_EQ(keys_of(evs), want);
  // Caps Lock tapped off and on again around the shifted 'a' press and around its release only.
  auto taps = std::count_if(evs.begin(), evs.end(), [](const XEv& e) {
    return e.type == KeyPress && e.sym == XK_Caps_Lock;
  });
  EXPECT_EQ(taps, 4);
  EXPECT_EQ(rec.state() & kAllMods, unsigned{LockMask});
  inj->key(0x39, true, 0);  // and off again
  inj->key(0x39, false, 0);
  events_then_marker();
}

TEST_F(X11InjectorTest, TableKeysArriveAsTheirSymbols) {
  struct Case {
    std::uint16_t code;
    KeySym sym;
  };
  const Case cases[] = {{0x12, XK_1},
                        {0x1D, XK_0},
                        {0x2C, XK_slash},
                        {0x27, XK_apostrophe},
                        {0x24, XK_Return},
                        {0x33, XK_BackSpace},
                        {0x30, XK_Tab},
                        {0x35, XK_Escape},
                        {0x75, XK_Delete},
                        {0x7A, XK_F1},
                        {0x60, XK_F5},
                        {0x7B, XK_Left},
                        {0x7E, XK_Up},
                        {0x73, XK_Home},
                        {0x79, XK_Next},
                        {0x72, XK_Insert},
                        {0x4C, XK_KP_Enter},
                        {0x45, XK_KP_Add},
                        // keypad digits are digits whatever Num Lock says, as on a Mac
                        {0x53, XK_KP_1},
                        {0x52, XK_KP_0},
                        {0x41, XK_KP_Decimal}};
  for (const auto& c : cases) {
    inj->key(c.code, true, 0);
    inj->key(c.code, false, 0);
  }
  auto keys = keys_of(events_then_marker());
  std::vector<KeySym> pressed;
  for (const auto& [type, sym, state] : keys) {
    if (type == KeyPress) pressed.push_back(sym);
  }
  std::vector<KeySym> want;
  for (const auto& c : cases) want.push_back(c.sym);
  EXPECT_EQ(pressed, want);
}

TEST_F(X11InjectorTest, KeysMissingFromTheKeyboardMapAreBoundToASpareKeycode) {
  Display* d = rec.display();
  ASSERT_EQ(XKeysymToKeycode(d, XK_F13), 0) << "the test keyboard map already has F13";
  inj->key(0x69, true, 0);  // F13
  inj->key(0x69, false, 0);
  inj->key(0x69, true, 0x20000);  // again, with Shift: the same symbol
  inj->key(0x69, false, 0x20000);
  inj->key(0x3F, true, 0);  // Fn: no symbol, nothing posted
  inj->key(0x3F, false, 0);
  auto keys = keys_of(events_then_marker());
  std::vector<std::tuple<int, KeySym, unsigned>> want{{KeyPress, XK_F13, 0},
                                                      {KeyRelease, XK_F13, 0},
                                                      {KeyPress, XK_F13, ShiftMask},
                                                      {KeyRelease, XK_F13, ShiftMask}};
  EXPECT_EQ(keys, want);

  // Closing the injector gives the keycode back (a new connection reads the server's map).
  inj.reset();
  Display* fresh = XOpenDisplay(nullptr);
  for (int i = 0; i < 40 && !fresh; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    fresh = XOpenDisplay(nullptr);
  }
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(XKeysymToKeycode(fresh, XK_F13), 0);
  XCloseDisplay(fresh);
}

TEST_F(X11InjectorTest, ClosingReleasesWhatIsStillHeld) {
  inj->key(0x00, true, 0);
  inj->key(0x3B, true, 0x40000);  // left Control
  inj->button(0, true, 0.5, 0.5);
  rec.until([](const XEv& e) { return e.type == ButtonPress; });
  EXPECT_NE(rec.state() & ControlMask, 0u);
  inj.reset();
  auto released = rec.until([&](const XEv& e) { return e.type == ButtonRelease; });
  bool a_released = std::any_of(released.begin(), released.end(), [](const XEv& e) {
    return e.type == KeyRelease && (e.sym == XK_a || e.sym == XK_A);
  });
  EXPECT_TRUE(a_released);
  // TearDown checks that no modifier and no button is left in effect.
}

TEST_F(X11InjectorTest, FollowsAScreenSizeChange) {
  // Xvfb cannot resize, so tell the backend the way a RandR resize does: ConfigureNotify of root.
  Display* d = rec.display();
  auto announce = [&](int w, int h) {
    XEvent ev{};
    ev.xconfigure.type = ConfigureNotify;
    ev.xconfigure.event = DefaultRootWindow(d);
    ev.xconfigure.window = DefaultRootWindow(d);
    ev.xconfigure.width = w;
    ev.xconfigure.height = h;
    XSendEvent(d, DefaultRootWindow(d), False, StructureNotifyMask, &ev);
    XSync(d, False);
  };
  announce(1280, 720);
  // The backend reads the change before its next operation; allow for delivery.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::pair<int, int> p;
  do {
    inj->move_to(0.5, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p = rec.pointer();
  } while (p != std::make_pair(640, 360) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(p, std::make_pair(640, 360));
  announce(1920, 1080);
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    inj->move_to(0.5, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    p = rec.pointer();
  } while (p != std::make_pair(960, 540) && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(p, std::make_pair(960, 540));
}

}  // namespace
}  // namespace zarvo::input
