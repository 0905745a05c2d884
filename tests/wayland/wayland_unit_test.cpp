// The parts of the Wayland backends that need no desktop: pixel layouts of screen-cast buffers
// and the modifier keys around keysym input.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/linux/wayland/keysym_keyboard.h"
#include "platform/linux/wayland/pipewire_screen.h"

namespace zarvo::platform::wayland {
namespace {

// Both source rows hold the same two pixels, so a wrong step from row to row shows up in the
// second half of the output.
TEST(PackedPixels, EveryByteOrderBecomesOpaqueBgraWithRowPaddingDropped) {
  // Two pixels a row, rows 12 bytes apart (4 bytes of padding): pixel 0 is (R 10, G 20, B 30),
  // pixel 1 is (R 40, G 50, B 60), alpha or padding 7 in the source.
  struct Case {
    PixelOrder order;
    // Bytes of each pixel as they lie in memory. For xrgb the unused byte comes first, so the
    // colours start at offset 1.
    std::vector<std::uint8_t> px0, px1;
  };
  const Case cases[] = {
      {PixelOrder::bgrx, {30, 20, 10, 7}, {60, 50, 40, 7}},
      {PixelOrder::bgra, {30, 20, 10, 7}, {60, 50, 40, 7}},
      {PixelOrder::rgbx, {10, 20, 30, 7}, {40, 50, 60, 7}},
      {PixelOrder::rgba, {10, 20, 30, 7}, {40, 50, 60, 7}},
      {PixelOrder::xrgb, {7, 10, 20, 30}, {7, 40, 50, 60}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> src;
    for (int row = 0; row < 2; ++row) {
      src.insert(src.end(), c.px0.begin(), c.px0.end());
      src.insert(src.end(), c.px1.begin(), c.px1.end());
      // Pads each row from 8 to 12 bytes. No expected pixel contains 99, so a padding byte copied
      // by mistake fails the comparison.
      src.insert(src.end(), {99, 99, 99, 99});
    }
    BgraFrame out;
    ASSERT_TRUE(pack_packed32(src.data(), src.size(), 12, 2, 2, c.order, out));
    // Alpha is 255 even for bgra and rgba, where the source's 7 sits in a real alpha channel: the
    // source alpha is dropped, not carried over.
    const std::vector<std::uint8_t> want = {30, 20, 10, 255, 60, 50, 40, 255,
                                            30, 20, 10, 255, 60, 50, 40, 255};
    EXPECT_EQ(out.pixels, want) << static_cast<int>(c.order);
    EXPECT_EQ(out.width, 2u);
    EXPECT_EQ(out.height, 2u);
  }
}

TEST(PackedPixels, ShortOrInconsistentBuffersAreRefusedAndLeaveThePictureAlone) {
  // The last row may lack its padding: 12 * (2 - 1) + 2 * 4 = 20 bytes is the smallest buffer
  // accepted for this shape.
  std::vector<std::uint8_t> src(12 + 8, 1);  // one padded row and one bare row of 2 pixels
  BgraFrame out{{5, 5, 5, 5}, 1, 1};
  EXPECT_TRUE(pack_packed32(src.data(), src.size(), 12, 2, 2, PixelOrder::bgrx, out));
  // Shared by the four refused calls and checked after the last, so a write by any one of them is
  // noticed.
  BgraFrame kept{{5, 5, 5, 5}, 1, 1};
  EXPECT_FALSE(pack_packed32(src.data(), src.size() - 1, 12, 2, 2, PixelOrder::bgrx, kept));
  // A stride of 4 cannot hold a row of 2 * 4 = 8 bytes.
  EXPECT_FALSE(pack_packed32(src.data(), src.size(), 4, 2, 2, PixelOrder::bgrx, kept));  // stride
  EXPECT_FALSE(pack_packed32(nullptr, 100, 12, 2, 2, PixelOrder::bgrx, kept));
  EXPECT_FALSE(pack_packed32(src.data(), src.size(), 12, 0, 2, PixelOrder::bgrx, kept));
  EXPECT_EQ(kept.pixels, (std::vector<std::uint8_t>{5, 5, 5, 5}));
  EXPECT_EQ(kept.width, 1u);
}

// X keysyms: a Latin letter has its character code, while left and right modifiers have separate
// values, so the keyboard must remember which side is held.
constexpr std::uint32_t kA = 'a', kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3,
                        kSuperL = 0xffeb;
constexpr std::uint64_t kShift = 0x20000, kControl = 0x40000, kCommand = 0x100000;

// The fourth field tells whether flags came at all and is taken before masking. Flags of 0
// therefore leave held modifiers alone, while 0x100 counts as flags that name no modifier and
// lifts a held Shift.
input::KeyStroke stroke(std::uint32_t keysym, bool down, std::uint64_t flags = 0) {
  return input::KeyStroke{0, keysym, down, flags != 0, flags & 0xFF0100};
}

TEST(KeysymKeyboard, FlagsImposeExactlyTheirModifiersAroundTheKey) {
  using E = KeysymEvent;
  struct Case {
    const char* what;
    std::vector<input::KeyStroke> before;  // strokes that set up held keys
    input::KeyStroke k;
    std::vector<E> want;
  };
  // Where several modifiers are pressed, Control goes down before Super and the release runs the
  // other way, so the order within each list matters.
  const Case cases[] = {
      {"no flags: as is", {}, stroke(kA, true), {{kA, true}}},
      {"Shift flagged",
       {},
       stroke(kA, true, kShift),
       {{kShiftL, true}, {kA, true}, {kShiftL, false}}},
      {"Command and Control flagged, put back in reverse",
       {},
       stroke(kA, false, kCommand | kControl),
       {{kControlL, true}, {kSuperL, true}, {kA, false}, {kSuperL, false}, {kControlL, false}}},
      {"held Shift, flags without it: lifted around the key",
       {stroke(kShiftR, true)},
       stroke(kA, true, 0x100),  // only the non-coalesced bit: no modifier at all
       {{kShiftR, false}, {kA, true}, {kShiftR, true}}},
      {"held Shift, Shift flagged: nothing to do",
       {stroke(kShiftL, true)},
       stroke(kA, true, kShift),
       {{kA, true}}},
      {"a modifier key itself is posted as it comes",
       {},
       stroke(kControlL, true, kShift),
       {{kControlL, true}}},
      {"no keysym: nothing", {}, stroke(0, true, kShift), {}},
  };
  // A new keyboard for each case, so that keys held in one do not change the plan of the next.
  for (const Case& c : cases) {
    KeysymKeyboard kb;
    // Run only for its effect on the record of held keys; the returned events are not needed.
    for (const auto& b : c.before) (void)kb.plan(b);
    EXPECT_EQ(kb.plan(c.k), c.want) << c.what;
  }
}

// The letter b is already up again when the backend closes, so only a and Control may get a
// release.
TEST(KeysymKeyboard, HeldKeysAreReleasedWhenTheBackendCloses) {
  KeysymKeyboard kb;
  (void)kb.plan(stroke(kControlL, true));
  (void)kb.plan(stroke(kA, true));
  (void)kb.plan(stroke('b', true));
  (void)kb.plan(stroke('b', false));
  std::vector<KeysymEvent> ups = kb.release_all();
  // The order of the releases is left open; sorting puts a (0x61) before Control (0xffe3) for the
  // comparison.
  std::sort(ups.begin(), ups.end(), [](auto& x, auto& y) { return x.keysym < y.keysym; });
  EXPECT_EQ(ups, (std::vector<KeysymEvent>{{kA, false}, {kControlL, false}}));
  // The first call also forgets the keys it returned, so a second one sends no further key-ups.
  EXPECT_TRUE(kb.release_all().empty());
}

}  // namespace
}  // namespace zarvo::platform::wayland
