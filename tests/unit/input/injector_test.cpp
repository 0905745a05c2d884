// The shared injector logic, with a sink that records what it is asked to post.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include "input/injector.h"
#include "input/keymap.h"
#include "input/pointer.h"

namespace zarvo::input {
namespace {

struct Moved {
  ScreenPoint p;
  bool dragging;
  bool operator==(const Moved&) const = default;
};
struct Pressed {
  MouseButton b;
  bool down;
  ScreenPoint p;
  bool operator==(const Pressed&) const = default;
};
struct Wheeled {
  WheelAxis axis;
  std::int32_t value;
  bool operator==(const Wheeled&) const = default;
};
struct Keyed {
  KeyStroke k;
  bool operator==(const Keyed& o) const {
    return k.mac_code == o.k.mac_code && k.keysym == o.k.keysym && k.down == o.k.down &&
           k.set_flags == o.k.set_flags && k.flags == o.k.flags;
  }
};
using Posted = std::variant<Moved, Pressed, Wheeled, Keyed>;

class FakeSink : public InputSink {
 public:
  FakeSink(ScreenSize size, std::vector<Posted>* log) : size_(size), log_(log) {}
  ScreenSize screen_size() override { return size_; }
  void move(ScreenPoint p, bool dragging) override { log_->push_back(Moved{p, dragging}); }
  void button(MouseButton b, bool down, ScreenPoint p) override {
    log_->push_back(Pressed{b, down, p});
  }
  void wheel(WheelAxis axis, std::int32_t value) override { log_->push_back(Wheeled{axis, value}); }
  void key(const KeyStroke& k) override { log_->push_back(Keyed{k}); }
  ScreenSize size_;

 private:
  std::vector<Posted>* log_;
};

class InjectorTest : public ::testing::Test {
 protected:
  InjectorTest() {
    auto sink = std::make_unique<FakeSink>(ScreenSize{1440, 900}, &posted);
    fake = sink.get();
    injector = std::make_unique<Injector>(std::move(sink));
  }
  std::vector<Posted> posted;
  FakeSink* fake = nullptr;
  std::unique_ptr<Injector> injector;
};

// --- positions ---

struct PositionCase {
  double x, y;
  ScreenSize size;
  ScreenPoint want;
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionTest, MapsClampsAndRoundsHalvesAway) {
  const auto& c = GetParam();
  EXPECT_EQ(map_position(c.x, c.y, c.size), c.want);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, PositionTest,
    ::testing::Values(PositionCase{0, 0, {1440, 900}, {0, 0}},
                      PositionCase{1, 1, {1440, 900}, {1440, 900}},
                      PositionCase{-0.5, 1.7, {1440, 900}, {0, 900}},
                      PositionCase{0.5, 0.5, {1441, 901}, {721, 451}},  // 720.5, 450.5 round up
                      PositionCase{0.25, 0.75, {1920, 1080}, {480, 810}},
                      PositionCase{0.0003, 0.9997, {1440, 900}, {0, 900}},  // 0.43, 899.73
                      PositionCase{kNaN, kNaN, {1440, 900}, {0, 0}},
                      PositionCase{-kInf, kInf, {1440, 900}, {0, 900}}));

// --- buttons and drags ---

TEST_F(InjectorTest, PressAtTopLeftReleaseAtBottomRight) {
  injector->button(0, true, 0, 0);
  injector->button(0, false, 1, 1);
  std::vector<Posted> want{Pressed{MouseButton::Left, true, {0, 0}},
                           Pressed{MouseButton::Left, false, {1440, 900}}};
  EXPECT_EQ(posted, want);
}

TEST_F(InjectorTest, ButtonNumbersAndUnknownButton) {
  injector->button(1, true, 0.5, 0.5);
  injector->button(2, true, 0.5, 0.5);
  injector->button(3, true, 0.5, 0.5);
  injector->button(255, false, 0.5, 0.5);
  std::vector<Posted> want{Pressed{MouseButton::Middle, true, {720, 450}},
                           Pressed{MouseButton::Right, true, {720, 450}}};
  EXPECT_EQ(posted, want);
}

TEST_F(InjectorTest, MovesDragOnlyWhileLeftButtonIsDown) {
  injector->move_to(0.1, 0.1);
  injector->button(0, true, 0.1, 0.1);
  injector->move_to(0.2, 0.2);
  injector->button(0, false, 0.2, 0.2);
  injector->move_to(0.3, 0.3);
  injector->button(2, true, 0.3, 0.3);
  injector->move_to(0.4, 0.4);
  injector->button(1, true, 0.4, 0.4);
  injector->move_to(0.5, 0.5);
  std::vector<Moved> moves;
  for (const auto& p : posted) {
    if (auto* m = std::get_if<Moved>(&p)) moves.push_back(*m);
  }
  std::vector<Moved> want{{{144, 90}, false},
                          {{288, 180}, true},
                          {{432, 270}, false},
                          {{576, 360}, false},
                          {{720, 450}, false}};
  EXPECT_EQ(moves, want);
  EXPECT_FALSE(injector->left_down());
}

TEST_F(InjectorTest, FollowsTheSinksCurrentSize) {
  injector->move_to(1, 1);
  fake->size_ = {1280, 720};
  injector->move_to(1, 1);
  std::vector<Posted> want{Moved{{1440, 900}, false}, Moved{{1280, 720}, false}};
  EXPECT_EQ(posted, want);
}

// --- scroll ---

struct WheelCase {
  double amount;
  std::int32_t want;
};

class WheelValueTest : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelValueTest, NegatesTruncatesTowardZeroAndSaturates) {
  EXPECT_EQ(wheel_value(GetParam().amount), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WheelValueTest,
    ::testing::Values(WheelCase{-2.9, 2}, WheelCase{2.9, -2}, WheelCase{1.0, -1},
                      WheelCase{-1.99999, 1}, WheelCase{120, -120},
                      WheelCase{-3e9, std::numeric_limits<std::int32_t>::max()},
                      WheelCase{3e9, std::numeric_limits<std::int32_t>::min()},
                      WheelCase{-2147483647.5, 2147483647}, WheelCase{kInf, INT32_MIN},
                      WheelCase{kNaN, 0}));

TEST_F(InjectorTest, ScrollDropsAmountsBelowOneAndPostsVerticalFirst) {
  injector->scroll(0.5, -2.9);    // vertical only
  injector->scroll(3, 0);         // horizontal only
  injector->scroll(-4.5, 7.2);    // both, vertical first
  injector->scroll(0.99, -0.99);  // nothing
  injector->scroll(kNaN, kNaN);   // nothing
  std::vector<Posted> want{Wheeled{WheelAxis::Vertical, 2}, Wheeled{WheelAxis::Horizontal, -3},
                           Wheeled{WheelAxis::Vertical, -7}, Wheeled{WheelAxis::Horizontal, 4}};
  EXPECT_EQ(posted, want);
}

TEST(WheelAccumulator, TurnsPixelsIntoClicks) {
  constexpr auto P = WheelAccumulator::kPixelsPerClick;
  WheelAccumulator acc;
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(P)), 1);
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(3 * P + 1)), 3);  // 1 pixel left over
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(P - 2)), 0);      // P - 1 now
  EXPECT_EQ(acc.clicks(1), 1);                                     // the small steps add up
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(-2 * P)), -2);
  EXPECT_EQ(acc.clicks(0), 0);
}

TEST(WheelAccumulator, ForgetsTheRemainderWhenTheDirectionTurns) {
  constexpr auto P = WheelAccumulator::kPixelsPerClick;
  WheelAccumulator acc;
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(P - 1)), 0);
  // Scrolling back by one click's worth must give exactly one click back, not less.
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(-P)), -1);
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(P - 1)), 0);
  EXPECT_EQ(acc.clicks(static_cast<std::int32_t>(P - 1)), 1);
}

TEST(WheelAccumulator, BoundsTheClicksOfOneHugeValue) {
  WheelAccumulator acc;
  EXPECT_EQ(acc.clicks(std::numeric_limits<std::int32_t>::max()), WheelAccumulator::kMaxClicks);
  EXPECT_EQ(acc.clicks(std::numeric_limits<std::int32_t>::min()), -WheelAccumulator::kMaxClicks);
}

// --- keys and flags ---

TEST_F(InjectorTest, KeyFlagsAreMaskedAndZeroMeansAsIs) {
  injector->key(0x00, true, 0);                   // 'a', as is
  injector->key(0x00, false, 0x100000);           // command only
  injector->key(0x00, true, 0x1FF);               // only the non-coalesced bit survives
  injector->key(0x7A, true, 0xFFFFFFFFFFFFFFFF);  // F1, every bit: only the mask
  injector->key(0x3F, true, 0);                   // Fn: no keysym, still handed on
  std::vector<Posted> want{
      Keyed{{0x00, 'a', true, false, 0}},    Keyed{{0x00, 'a', false, true, 0x100000}},
      Keyed{{0x00, 'a', true, true, 0x100}}, Keyed{{0x7A, 0xffbe, true, true, 0xFF0100}},
      Keyed{{0x3F, 0, true, false, 0}},
  };
  EXPECT_EQ(posted, want);
}

struct FlagCase {
  std::uint64_t flags;
  Modifiers want;
};

class FlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagTest, NamesTheModifiers) {
  EXPECT_EQ(modifiers_from_flags(mask_flags(GetParam().flags)), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlagTest,
    ::testing::Values(FlagCase{0, {}}, FlagCase{0x1FF, {}}, FlagCase{0x20000, {.shift = true}},
                      FlagCase{0x40000, {.control = true}}, FlagCase{0x80000, {.alt = true}},
                      FlagCase{0x100000, {.super = true}}, FlagCase{0x10000, {.caps_lock = true}},
                      FlagCase{0x200000, {.num_lock = true}},
                      FlagCase{0x400000 | 0x800000, {}},  // Help and Fn have no modifier
                      FlagCase{0x1E0000,
                               {.shift = true, .control = true, .alt = true, .super = true}},
                      FlagCase{0xFFFFFFFFFFFFFFFF, {true, true, true, true, true, true}}));

struct KeyCase {
  std::uint16_t code;
  std::uint32_t keysym;
};

class KeyTableTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTableTest, MapsTheCode) { EXPECT_EQ(mac_key_keysym(GetParam().code), GetParam().keysym); }

INSTANTIATE_TEST_SUITE_P(
    Table, KeyTableTest,
    ::testing::Values(KeyCase{0x00, 'a'}, KeyCase{0x0B, 'b'}, KeyCase{0x06, 'z'},
                      KeyCase{0x12, '1'}, KeyCase{0x16, '6'}, KeyCase{0x17, '5'},
                      KeyCase{0x1D, '0'}, KeyCase{0x2C, '/'}, KeyCase{0x32, '`'},
                      KeyCase{0x24, 0xff0d}, KeyCase{0x33, 0xff08}, KeyCase{0x75, 0xffff},
                      KeyCase{0x7A, 0xffbe}, KeyCase{0x78, 0xffbf}, KeyCase{0x6F, 0xffc9},
                      KeyCase{0x5A, 0xffd1}, KeyCase{0x7B, 0xff51}, KeyCase{0x7E, 0xff52},
                      KeyCase{0x74, 0xff55}, KeyCase{0x79, 0xff56}, KeyCase{0x52, 0xffb0},
                      KeyCase{0x5C, 0xffb9}, KeyCase{0x4C, 0xff8d}, KeyCase{0x37, 0xffeb},
                      KeyCase{0x36, 0xffec}, KeyCase{0x3A, 0xffe9}, KeyCase{0x3B, 0xffe3},
                      KeyCase{0x38, 0xffe1}, KeyCase{0x39, 0xffe5},
                      // no counterpart: Fn, unused codes, out of the table
                      KeyCase{0x3F, 0}, KeyCase{0x34, 0}, KeyCase{0x7F, 0}, KeyCase{0xFFFF, 0}));

TEST(KeyTable, CoversEveryLetterDigitAndFunctionKeyOnce) {
  std::multiset<std::uint32_t> syms;
  for (const auto& k : mac_key_table()) syms.insert(k.keysym);
  for (std::uint32_t s = 'a'; s <= 'z'; ++s) EXPECT_EQ(syms.count(s), 1u) << char(s);
  for (std::uint32_t s = '0'; s <= '9'; ++s) EXPECT_EQ(syms.count(s), 1u) << char(s);
  for (std::uint32_t s = 0xffbe; s <= 0xffd1; ++s)
    EXPECT_EQ(syms.count(s), 1u) << "F" << s - 0xffbd;
  for (std::uint32_t s = 0xffb0; s <= 0xffb9; ++s)
    EXPECT_EQ(syms.count(s), 1u) << "KP_" << s - 0xffb0;
  // A copy-and-paste slip would give two codes the same symbol.
  for (auto s : syms) EXPECT_EQ(syms.count(s), 1u) << std::hex << s;
}

}  // namespace
}  // namespace zarvo::input
