// The test picture and the packing of X server images; no display needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "capture/capturer.h"
#include "platform/linux/capture_x11.h"

namespace zarvo {
namespace {

using platform::x11::pack_zpixmap;
using platform::x11::PixelLayout;
using platform::x11::row_bytes;

struct Rgb {
  int r, g, b;
};
// The bar colours as R, G, B.
constexpr Rgb kBars[6] = {{220, 40, 40},  {40, 200, 40},  {40, 60, 220},
                          {220, 200, 40}, {200, 40, 200}, {40, 200, 200}};

void expect_pixel(const BgraFrame& f, std::size_t x, std::size_t y, Rgb c) {
  const std::uint8_t* p = &f.pixels[(y * f.width + x) * 4];
  ASSERT_EQ(p[0], c.b) << x << "," << y;
  ASSERT_EQ(p[1], c.g) << x << "," << y;
  ASSERT_EQ(p[2], c.r) << x << "," << y;
  ASSERT_EQ(p[3], 255) << x << "," << y;
}

TEST(TestPattern, MovingBarsOfTheSixColours) {
  const std::uint64_t ms = 1'700'000'000'123;  // t = ms / 200
  const std::uint64_t t = ms / 200;
  const BgraFrame f = test_pattern(1280, ms);
  ASSERT_EQ(f.width, 1280u);
  ASSERT_EQ(f.height, 800u);
  ASSERT_EQ(f.pixels.size(), 1280u * 800 * 4);
  for (std::size_t y : {std::size_t{0}, std::size_t{16}, std::size_t{399}, std::size_t{799}}) {
    // The stamp covers the first 512 pixels of the top 16 rows.
    for (std::size_t x = y < 16 ? 512 : 0; x < 1280; ++x) {
      expect_pixel(f, x, y, kBars[(t + x / 40) % 6]);
    }
  }
  // 200 ms later every bar has moved one place to the left; 199 ms later nothing has.
  const BgraFrame later = test_pattern(1280, (t + 1) * 200);
  for (std::size_t x = 0; x + 40 < 1280; x += 13) {
    const std::size_t row = 100 * 1280 * 4;  // below the stamp
    EXPECT_EQ(later.pixels[row + x * 4 + 2], f.pixels[row + (x + 40) * 4 + 2]) << x;
  }
  // Below the stamp, 199 ms later nothing has moved.
  const std::size_t stamp_bytes = 16 * 1280 * 4;
  const BgraFrame a = test_pattern(1280, t * 200 + 199), b = test_pattern(1280, t * 200);
  EXPECT_TRUE(std::equal(a.pixels.begin() + stamp_bytes, a.pixels.end(),
                         b.pixels.begin() + stamp_bytes));
}

TEST(TestPattern, StampCarriesTheLow32BitsOfTheTime) {
  struct Case {
    std::uint64_t ms;
    std::size_t width;
    std::optional<std::uint32_t> read;
  };
  for (const Case& c : {Case{1'700'000'000'123, 1280, static_cast<std::uint32_t>(1'700'000'000'123)},
                        Case{0xFFFF'FFFF, 512, 0xFFFF'FFFFu}, Case{1ull << 32, 640, 0u},
                        Case{0x8000'0001, 1920, 0x8000'0001u}, Case{5, 511, std::nullopt}}) {
    const BgraFrame f = test_pattern(c.width, c.ms);
    EXPECT_EQ(read_stamp(f.pixels.data(), f.width, f.height, f.width * 4), c.read) << c.ms;
    if (c.read) {
      // Black and white blocks only, fully opaque.
      for (std::size_t x = 0; x < 512; x += 7) {
        const std::uint8_t* px = f.pixels.data() + (5 * f.width + x) * 4;
        EXPECT_TRUE(px[0] == px[1] && px[1] == px[2] && (px[0] == 0 || px[0] == 255)) << x;
        EXPECT_EQ(px[3], 255);
      }
    }
  }
  EXPECT_EQ(read_stamp(nullptr, 1280, 800, 5120), std::nullopt);
}

TEST(TestPattern, FixedScreenSizesScaleDownLikeARealScreen) {
  const char* old = std::getenv("ZARVO_TEST_PATTERN");
  std::string saved = old ? old : "";
  struct Case {
    const char* value;
    std::size_t max_width, width, height;
  };
  for (const Case& c : {Case{"1920x1080", 0, 1920, 1080}, Case{"1920x1080", 1920, 1920, 1080},
                        Case{"1920x1080", 1280, 1280, 720}, Case{"1920x1080", 4000, 1920, 1080},
                        Case{"1280x800", 641, 640, 400}, Case{"1", 1280, 1280, 800}}) {
    setenv("ZARVO_TEST_PATTERN", c.value, 1);
    auto f = Capturer{}.grab(c.max_width);
    ASSERT_TRUE(f.has_value()) << c.value;
    EXPECT_EQ(f->width, c.width) << c.value << " at " << c.max_width;
    EXPECT_EQ(f->height, c.height) << c.value << " at " << c.max_width;
  }
  for (const char* bad : {"x1080", "1920x", "1920x0", "0x5", "19a0x1080", "1920*1080", "123456x2"}) {
    setenv("ZARVO_TEST_PATTERN", bad, 1);
    EXPECT_FALSE(test_pattern_enabled()) << bad;
  }
  if (old) {
    setenv("ZARVO_TEST_PATTERN", saved.c_str(), 1);
  } else {
    unsetenv("ZARVO_TEST_PATTERN");
  }
}

TEST(TestPattern, SizesFollowMaxWidth) {
  const BgraFrame empty = test_pattern(0, 5);
  EXPECT_EQ(empty.width, 0u);
  EXPECT_EQ(empty.height, 0u);
  EXPECT_TRUE(empty.pixels.empty());
  const BgraFrame small = test_pattern(321, 5);
  EXPECT_EQ(small.height, 200u);  // floor(321 * 5 / 8)
  EXPECT_EQ(small.pixels.size(), 321u * 200 * 4);
}

TEST(TestPattern, OnlyExactlyOneSelectsIt) {
  const char* old = std::getenv("ZARVO_TEST_PATTERN");
  std::string saved = old ? old : "";
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{"1", true}, Case{"yes", false}, Case{"1 ", false}, Case{"", false},
                        Case{"11", false}, Case{"true", false}}) {
    setenv("ZARVO_TEST_PATTERN", c.value, 1);
    EXPECT_EQ(test_pattern_enabled(), c.on) << '"' << c.value << '"';
  }
  unsetenv("ZARVO_TEST_PATTERN");
  EXPECT_FALSE(test_pattern_enabled());

  setenv("ZARVO_TEST_PATTERN", "1", 1);
  auto f = Capturer{}.grab(1280);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->width, 1280u);
  EXPECT_EQ(f->height, 800u);
  auto zero = Capturer{}.grab(0);
  ASSERT_TRUE(zero.has_value());  // an empty picture, not none
  EXPECT_EQ(zero->width, 0u);
  if (old) {
    setenv("ZARVO_TEST_PATTERN", saved.c_str(), 1);
  } else {
    unsetenv("ZARVO_TEST_PATTERN");
  }
}

// ---- server image -> BGRA ----

struct PackCase {
  const char* name;
  PixelLayout layout;
  std::size_t width, height;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> expected;  // BGRA, tight
};

class PackZPixmap : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackZPixmap, GivesTightOpaqueBgra) {
  const PackCase& c = GetParam();
  auto f = pack_zpixmap(c.data.data(), c.data.size(), c.width, c.height, c.layout);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->width, c.width);
  EXPECT_EQ(f->height, c.height);
  EXPECT_EQ(f->pixels, c.expected);
}

const PixelLayout kX8R8G8B8{};
const PixelLayout kPacked24{24, 32, true, 0xff0000, 0xff00, 0xff};
const PixelLayout kMsbFirst{32, 32, false, 0xff0000, 0xff00, 0xff};
const PixelLayout kBgrMasks{32, 32, true, 0xff, 0xff00, 0xff0000};
const PixelLayout kPad64{32, 64, true, 0xff0000, 0xff00, 0xff};

INSTANTIATE_TEST_SUITE_P(
    Layouts, PackZPixmap,
    ::testing::Values(
        // The padding byte (here 0 and 7) becomes alpha 255.
        PackCase{
            "x8r8g8b8", kX8R8G8B8, 2, 1, {1, 2, 3, 0, 4, 5, 6, 7}, {1, 2, 3, 255, 4, 5, 6, 255}},
        // 3 pixels of 3 bytes = 9, padded to 12 per row: padding never reaches the picture.
        PackCase{"packed24_padded_rows",
                 kPacked24,
                 3,
                 2,
                 {1,  2,  3,  4,  5,  6,  7,  8,  9,  0xee, 0xee, 0xee,
                  11, 12, 13, 14, 15, 16, 17, 18, 19, 0xee, 0xee, 0xee},
                 {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
                  11, 12, 13, 255, 14, 15, 16, 255, 17, 18, 19, 255}},
        // The last row needs no padding after it.
        PackCase{"last_row_without_padding",
                 kPacked24,
                 1,
                 2,
                 {1, 2, 3, 0xee, 4, 5, 6},
                 {1, 2, 3, 255, 4, 5, 6, 255}},
        PackCase{"msb_first", kMsbFirst, 1, 1, {0, 30, 20, 10}, {10, 20, 30, 255}},
        PackCase{"bgr_masks", kBgrMasks, 1, 1, {30, 20, 10, 0}, {10, 20, 30, 255}},
        PackCase{"rows_padded_to_64_bits",
                 kPad64,
                 1,
                 2,
                 {1, 2, 3, 0, 0xee, 0xee, 0xee, 0xee, 4, 5, 6, 0},
                 {1, 2, 3, 255, 4, 5, 6, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackZPixmapRefuses, ShortDataAndUnreadableLayouts) {
  std::vector<std::uint8_t> data(4 * 4 * 4 - 1, 0);
  EXPECT_FALSE(pack_zpixmap(data.data(), data.size(), 4, 4, kX8R8G8B8).has_value());
  EXPECT_FALSE(pack_zpixmap(nullptr, 0, 4, 4, kX8R8G8B8).has_value());
  data.resize(64);
  PixelLayout rgb565{16, 32, true, 0xf800, 0x07e0, 0x001f};
  EXPECT_FALSE(pack_zpixmap(data.data(), data.size(), 4, 4, rgb565).has_value());
  PixelLayout broken_mask{32, 32, true, 0xff00ff, 0xff00, 0xff};
  EXPECT_FALSE(pack_zpixmap(data.data(), data.size(), 4, 4, broken_mask).has_value());
  EXPECT_EQ(row_bytes(kPacked24, 3), 12u);
  EXPECT_EQ(row_bytes(kX8R8G8B8, 3), 12u);
  EXPECT_EQ(row_bytes(kPad64, 3), 16u);
}

}  // namespace
}  // namespace zarvo
