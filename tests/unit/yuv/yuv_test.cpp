// Pixel conversion and scaling: the reference forms against the documented cases, and the fast
// (vector) forms against the reference byte for byte, on every instruction set this CPU offers.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "yuv/convert.h"
#include "yuv/kernels.h"
#include "yuv/reference.h"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks BGRA downscaling and the conversions between BGRA and I420 in two stages. Fixed cases
// with worked-out bytes run on both the yuv_ref functions and the public ones, which anchors the
// reference itself. Generated pictures then go through both and must agree byte for byte, with the
// whole fixture repeated for each vector target of the CPU. The picture builders take fixed seeds
// or draw them from a seeded generator, so a failing picture can be built again.
BgraFrame solid(std::size_t w, std::size_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                std::uint8_t a = 255) {
  BgraFrame f;
  f.width = w;
  f.height = h;
  for (std::size_t i = 0; i < w * h; ++i) f.pixels.insert(f.pixels.end(), {b, g, r, a});
  return f;
}

// Alpha is random too, so code that copies or overwrites it by mistake shows up in a comparison.
BgraFrame noise(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  BgraFrame f;
  f.width = w;
  f.height = h;
  f.pixels.resize(w * h * 4);
  for (auto& p : f.pixels) p = static_cast<std::uint8_t>(rng());
  return f;
}

// Smooth ramps with a few hard edges, like a desktop: many neighbouring equal bytes, which makes
// exact halves in the bilinear sums (and so the rounding rule) matter.
BgraFrame desktop(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Starts from noise so that the tiles skipped below, and the alpha bytes, keep random values.
  BgraFrame f = noise(w, h, seed);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.pixels[(y * w + x) * 4];
      // Tiles are 7 x 5 pixels, and every third one along a row or column stays noise. Neither
      // side is a power of two, so tile edges fall at varying positions within a vector.
      if ((x / 7 + y / 5) % 3 == 0) continue;  // keep some noise
      // Blue wraps from 255 to 0 at x = 256, green keeps each value for two pixels, and red flips
      // between 0 and 255 every 16 columns.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>((x + y) / 2);
      p[2] = (x / 16) % 2 ? 255 : 0;
    }
  }
  return f;
}

// A decoder-style 4:2:0 picture: chroma of (w + 1) / 2 x (h + 1) / 2, strides wider than needed,
// padding filled with a marker that must never reach the output.
struct Yuv {
  std::size_t w = 0, h = 0, sy = 0, sc = 0;
  Bytes y, u, v;
  // The view only points into the three vectors, so this object must outlive it and the planes
  // must not be resized while it is in use.
  I420View view() const { return {y.data(), u.data(), v.data(), sy, sc, sc, w, h}; }
};

Yuv random_yuv(std::size_t w, std::size_t h, std::size_t pad, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Yuv p;
  p.w = w;
  p.h = h;
  p.sy = w + pad;
  // Chroma rounds up, so an odd last column still has a sample: width 5 with pad 7 gives 3 + 7 =
  // 10 bytes a row.
  p.sc = (w + 1) / 2 + pad;
  p.y.assign(p.sy * h, 0xEE);
  p.u.assign(p.sc * ((h + 1) / 2), 0xEE);
  p.v.assign(p.u.size(), 0xEE);
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t x = 0; x < w; ++x) p.y[r * p.sy + x] = static_cast<std::uint8_t>(rng());
  }
  for (std::size_t r = 0; r < (h + 1) / 2; ++r) {
    for (std::size_t x = 0; x < (w + 1) / 2; ++x) {
      p.u[r * p.sc + x] = static_cast<std::uint8_t>(rng());
      p.v[r * p.sc + x] = static_cast<std::uint8_t>(rng());
    }
  }
  return p;
}

// ------------------------------------------------------------------ documented cases
// Each case runs on the reference and on the public (fast) function.

TEST(YuvCases, DownscaleCopiesWhenNothingShrinks) {
  const BgraFrame src = noise(7, 3, 1);  // alpha is noise too and must survive
  // A limit of 0 means no limit; 7 equals the source width, and the larger ones must not enlarge
  // the picture.
  for (std::size_t max_width : {0u, 7u, 8u, 1000u}) {
    for (const BgraFrame& out : {yuv_ref::downscale(src, max_width), downscale(src, max_width)}) {
      EXPECT_EQ(out.width, 7u);
      EXPECT_EQ(out.height, 3u);
      EXPECT_EQ(out.pixels, src.pixels) << "max_width " << max_width;
    }
  }
}

TEST(YuvCases, DownscaleTwoByTwoToOneIsRoundedMean) {
  // The source alpha is 7 but the expected result is 255: a scaled picture comes out opaque, while
  // an unscaled copy keeps its alpha.
  BgraFrame src = solid(2, 2, 0, 0, 0, 7);
  // B: 10, 11, 12, 14 -> 11.75 -> 12; G: 0, 0, 0, 1 -> 0.25 -> 0; R: 1, 2, 2, 2 -> 1.75 -> 2
  const std::uint8_t b[4] = {10, 11, 12, 14}, g[4] = {0, 0, 0, 1}, r[4] = {1, 2, 2, 2};
  for (int i = 0; i < 4; ++i) {
    src.pixels[i * 4] = b[i];
    src.pixels[i * 4 + 1] = g[i];
    src.pixels[i * 4 + 2] = r[i];
  }
  for (const BgraFrame& out : {yuv_ref::downscale(src, 1), downscale(src, 1)}) {
    ASSERT_EQ(out.width, 1u);
    ASSERT_EQ(out.height, 1u);
    EXPECT_EQ(out.pixels, (Bytes{12, 0, 2, 255}));
  }
}

TEST(YuvCases, DownscaleHalvesRoundAwayFromZero) {
  // Mean of 0, 1, 0, 1 is exactly 0.5 -> 1; of 2, 3, 2, 3 is 2.5 -> 3 (not to even).
  BgraFrame src = solid(2, 2, 0, 2, 255);
  // Bytes 4 and 12 are the blue of the two right-hand pixels, 5 and 13 their green, so each row
  // averages to an exact half.
  src.pixels[4] = 1;
  src.pixels[12] = 1;
  src.pixels[5] = 3;
  src.pixels[13] = 3;
  for (const BgraFrame& out : {yuv_ref::downscale(src, 1), downscale(src, 1)}) {
    EXPECT_EQ(out.pixels, (Bytes{1, 3, 255, 255}));
  }
}

struct SizeCase {
  std::size_t w, h, max_width, out_w, out_h;
};

TEST(YuvCases, DownscaleSizes) {
  const SizeCase cases[] = {
      {100, 1, 10, 10, 1},         // 0.1 rows rounds to 0, raised to 1
      {3024, 1964, 1280, 1280, 831},  // 1964 / 2.3625 = 831.32
      {2560, 1600, 1920, 1920, 1200},
      {4, 2, 3, 3, 2},             // 2 / 1.333 = 1.5 rounds away from zero to 2
      {10, 0, 5, 5, 0},            // no rows: stays empty rather than inventing a row
  };
  for (const auto& c : cases) {
    const auto s = yuv_ref::downscale_size(c.w, c.h, c.max_width);
    EXPECT_EQ(s.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.out_h) << c.w << "x" << c.h;
    // For the two display-sized rows only the size formula is checked, which spares building
    // pictures of millions of pixels.
    if (c.w * c.h > 100000) continue;
    const BgraFrame src = noise(c.w, c.h, 3);
    for (const BgraFrame& out : {yuv_ref::downscale(src, c.max_width), downscale(src, c.max_width)}) {
      EXPECT_EQ(out.width, c.out_w);
      EXPECT_EQ(out.height, c.out_h);
      EXPECT_EQ(out.pixels.size(), c.out_w * c.out_h * 4);
    }
  }
}

struct ToI420Case {
  const char* name;
  std::uint8_t b, g, r, y, cb, cr;
};

// Luma uses the full range, black at 0 and white at 255, and equal channels give neutral chroma of
// 128. Red's Cb of 86 and green's Cr of 23 pin the rounding of negative differences.
TEST(YuvCases, BgraToI420Colours) {
  const ToI420Case cases[] = {
      {"black", 0, 0, 0, 0, 128, 128},
      {"grey 77", 77, 77, 77, 77, 128, 128},
      {"white", 255, 255, 255, 255, 128, 128},
      {"blue", 255, 0, 0, 28, 255, 109},  // Cb 128 + 128 = 256 clamps to 255
      {"red", 0, 0, 255, 76, 86, 255},
      {"green", 0, 255, 0, 149, 44, 23},  // negative quotients truncate toward zero
  };
  for (const auto& c : cases) {
    const BgraFrame src = solid(4, 2, c.b, c.g, c.r);
    for (const I420Frame& out : {yuv_ref::bgra_to_i420(src), bgra_to_i420(src)}) {
      // A 4 x 2 picture has 8 luma bytes but only two 2 x 2 blocks, hence 2 bytes in each chroma
      // plane.
      EXPECT_EQ(out.y, Bytes(8, c.y)) << c.name;
      EXPECT_EQ(out.u, Bytes(2, c.cb)) << c.name;
      EXPECT_EQ(out.v, Bytes(2, c.cr)) << c.name;
    }
  }
}

TEST(YuvCases, BgraToI420SamplesTopLeftOfEachBlock) {
  BgraFrame src = solid(2, 2, 0, 0, 255);  // red everywhere but the top-left pixel
  src.pixels[0] = 255;                     // top-left blue
  src.pixels[2] = 0;
  for (const I420Frame& out : {yuv_ref::bgra_to_i420(src), bgra_to_i420(src)}) {
    // These are the chroma values of pure blue in the colour table above; averaging in the three
    // red pixels would pull Cb far below 255.
    EXPECT_EQ(out.u, Bytes{255});
    EXPECT_EQ(out.v, Bytes{109});
  }
}

// 5 x 3 gives 2 x 1 chroma samples, so the last column and row contribute luma only. The
// decoder-style pictures of random_yuv round up instead and would have 3 x 2.
TEST(YuvCases, BgraToI420OddSizesUseFloorChroma) {
  const BgraFrame src = noise(5, 3, 9);
  for (const I420Frame& out : {yuv_ref::bgra_to_i420(src), bgra_to_i420(src)}) {
    EXPECT_EQ(out.y.size(), 15u);
    EXPECT_EQ(out.u.size(), 2u);
    EXPECT_EQ(out.v.size(), 2u);
    EXPECT_EQ(out.stride_uv(), 2u);
  }
}

struct ToBgraCase {
  const char* name;
  std::uint8_t y, u, v, b, g, r;
};

// The changes are cut toward zero, not floored: for U -1, a plain right shift would turn -453/256
// into -2 and blue into 98 instead of 99. For white with U 0, blue changes by 453 x -128 / 256 =
// -226.5, cut to -226, which leaves 29.
TEST(YuvCases, I420ToBgraColours) {
  const ToBgraCase cases[] = {
      {"raw chroma 0", 0, 0, 0, 0, 136, 0},
      {"neutral grey", 90, 128, 128, 90, 90, 90},
      {"max chroma", 128, 255, 255, 255, 0, 255},
      {"U -1 truncates to 0 change", 100, 127, 128, 99, 100, 100},  // -453/256 -> -1, -88/256 -> 0
      {"U +1", 100, 129, 128, 101, 100, 100},
      {"white, min chroma", 255, 0, 0, 29, 255, 75},
  };
  for (const auto& c : cases) {
    const Bytes y(4, c.y), u{c.u}, v{c.v};
    const I420View view{y.data(), u.data(), v.data(), 2, 1, 1, 2, 2};
    const Bytes want{c.b, c.g, c.r, 255, c.b, c.g, c.r, 255, c.b, c.g, c.r, 255, c.b, c.g, c.r, 255};
    EXPECT_EQ(yuv_ref::i420_to_bgra(view).pixels, want) << c.name;
    EXPECT_EQ(i420_to_bgra(view).pixels, want) << c.name;
  }
}

TEST(YuvCases, I420ToBgraIgnoresStridePadding) {
  // Luma rows are 3 + 5 = 8 bytes apart and chroma rows 2 + 5 = 7, so code that took the width for
  // the stride would read marker bytes.
  const Yuv p = random_yuv(3, 3, 5, 4);
  for (const BgraFrame& out : {yuv_ref::i420_to_bgra(p.view()), i420_to_bgra(p.view())}) {
    ASSERT_EQ(out.pixels.size(), 36u);
    for (std::size_t i = 0; i < 9; ++i) {
      const std::size_t x = i % 3, y = i / 3;
      std::uint8_t want[4];
      yuv_ref::yuv_pixel(p.y[y * p.sy + x], p.u[(y / 2) * p.sc + x / 2], p.v[(y / 2) * p.sc + x / 2],
                         want);
      EXPECT_EQ(Bytes(out.pixels.begin() + i * 4, out.pixels.begin() + i * 4 + 4),
                Bytes(want, want + 4));
    }
  }
}

// ------------------------------------------------------------------ fast forms == reference

std::vector<std::int64_t> cpu_targets() {
  std::vector<std::int64_t> out;
  // The supported targets form a bit mask. t & -t isolates the lowest set bit and t & (t - 1)
  // clears it, so a mask of 10 yields 2, then 8, then ends.
  for (std::int64_t t = hwy::SupportedTargets(); t != 0; t &= t - 1) out.push_back(t & -t);
  return out;
}

// The restriction to one target is process-wide state. Passing 0 afterwards restores normal
// detection, which YuvDispatch and the plain cases rely on when they run later.
class FastMatchesReference : public testing::TestWithParam<std::int64_t> {
 protected:
  void SetUp() override { hwy::SetSupportedTargetsForTest(GetParam()); }
  void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// Byte-for-byte comparison that reports the first difference instead of two whole pictures.
testing::AssertionResult same_bytes(const Bytes& got, const Bytes& want) {
  // The length check comes first so that the loop can index both buffers by one counter.
  if (got.size() != want.size()) {
    return testing::AssertionFailure() << "size " << got.size() << " != " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // The casts print numbers; a uint8_t would be streamed as a character.
      return testing::AssertionFailure() << "byte " << i << ": " << int(got[i]) << " != " << int(want[i]);
    }
  }
  return testing::AssertionSuccess();
}

std::string describe(const BgraFrame& f) {
  return std::to_string(f.width) + "x" + std::to_string(f.height);
}

// The ASSERT macros return from this helper only, so a mismatch is recorded and the calling loop
// goes on with its next picture.
void expect_downscale_matches(const BgraFrame& src, std::size_t max_width) {
  const BgraFrame want = yuv_ref::downscale(src, max_width);
  const BgraFrame got = downscale(src, max_width);
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_TRUE(same_bytes(got.pixels, want.pixels)) << describe(src) << " -> " << max_width;
}

void expect_to_i420_matches(const BgraFrame& src) {
  const I420Frame want = yuv_ref::bgra_to_i420(src);
  const I420Frame got = bgra_to_i420(src);
  ASSERT_TRUE(same_bytes(got.y, want.y)) << describe(src);
  ASSERT_TRUE(same_bytes(got.u, want.u)) << describe(src);
  ASSERT_TRUE(same_bytes(got.v, want.v)) << describe(src);
}

void expect_to_bgra_matches(const Yuv& p) {
  const BgraFrame want = yuv_ref::i420_to_bgra(p.view());
  const BgraFrame got = i420_to_bgra(p.view());
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  ASSERT_TRUE(same_bytes(got.pixels, want.pixels)) << p.w << "x" << p.h << " stride " << p.sy;
}

TEST_P(FastMatchesReference, SmallPicturesOfEveryWidth) {
  std::uint32_t seed = 100;
  // Starting at width 1 covers rows too short to fill a vector as well as rows that leave a tail
  // behind whole ones.
  for (std::size_t w = 1; w <= 64; ++w) {
    for (std::size_t h = 1; h <= 9; ++h) {
      const BgraFrame src = noise(w, h, ++seed);
      expect_to_i420_matches(src);
      // Widths divisible by 3 get tightly packed rows, the others 7 bytes of padding.
      expect_to_bgra_matches(random_yuv(w, h, w % 3 == 0 ? 0 : 7, ++seed));
      // every narrower width, down to 1
      for (std::size_t m = 1; m < w; ++m) expect_downscale_matches(src, m);
    }
  }
}

TEST_P(FastMatchesReference, RandomSizes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    const std::size_t w = 1 + rng() % 700, h = 1 + rng() % 40;
    const BgraFrame src = i % 2 ? noise(w, h, rng()) : desktop(w, h, rng());
    expect_to_i420_matches(src);
    expect_to_bgra_matches(random_yuv(w, h, rng() % 80, rng()));
    // Width 1 has nothing narrower to scale to, and the modulo below would divide by zero.
    if (w > 1) {
      // The limit falls in 1 to w - 1, so the picture really shrinks and the copy path is not
      // taken.
      expect_downscale_matches(src, 1 + rng() % (w - 1));
      expect_downscale_matches(src, w - 1);
      expect_downscale_matches(src, (w + 1) / 2);
    }
  }
}

TEST_P(FastMatchesReference, DisplaySizes) {
  const BgraFrame mac = desktop(3024, 1964, 11);
  expect_downscale_matches(mac, 1280);
  expect_downscale_matches(mac, 1512);  // exactly half: every weight is 0.5
  expect_to_i420_matches(mac);
  const BgraFrame wide = desktop(2560, 1600, 12);
  expect_downscale_matches(wide, 1920);
  expect_downscale_matches(wide, 640);
  const BgraFrame odd = noise(1001, 777, 13);
  // Dropping just 2 of 1001 columns makes the sampling position drift slowly, so the weights
  // differ from column to column.
  expect_downscale_matches(odd, 999);
  expect_to_i420_matches(odd);
  expect_to_bgra_matches(random_yuv(1920, 1080, 64, 14));
  // Odd both ways: chroma is 640 x 416, and one byte of padding makes its stride an odd 641, so
  // row starts shift in alignment.
  expect_to_bgra_matches(random_yuv(1279, 831, 1, 15));
}

TEST_P(FastMatchesReference, EveryLumaAndChromaCombination) {
  // i420_to_bgra: for each V, a picture whose 2x2 blocks carry every U with every Y.
  Yuv p;
  p.w = 512;
  p.h = 128;
  p.sy = 512;
  p.sc = 256;
  p.y.resize(512 * 128);
  p.u.resize(256 * 64);
  p.v.resize(256 * 64);
  for (std::size_t r = 0; r < 128; ++r) {
    for (std::size_t x = 0; x < 512; ++x) {
      // Block row r / 2 holds the four luma values from 4 x (r / 2) upward, one per pixel: r = 5,
      // x = 3 gives 8 + 2 + 1 = 11. The 64 block rows thus cover 0 to 255.
      p.y[r * 512 + x] = static_cast<std::uint8_t>((r / 2) * 4 + (r % 2) * 2 + x % 2);
    }
  }
  for (std::size_t r = 0; r < 64; ++r) {
    // U is the block's column number, so each U meets each Y once per picture; the 256 values of V
    // below complete all 2^24 combinations.
    for (std::size_t x = 0; x < 256; ++x) p.u[r * 256 + x] = static_cast<std::uint8_t>(x);
  }
  for (int v = 0; v < 256; ++v) {
    std::fill(p.v.begin(), p.v.end(), static_cast<std::uint8_t>(v));
    expect_to_bgra_matches(p);
  }
  // bgra_to_i420: for each B, every (G, R) at a block's top-left pixel.
  BgraFrame src = noise(512, 512, 21);
  for (int b = 0; b < 256; ++b) {
    for (std::size_t g = 0; g < 256; ++g) {
      for (std::size_t r = 0; r < 256; ++r) {
        // Block (g, r) starts at row 2g, column 2r. The other three pixels of the block stay
        // noise, so a fast form that read chroma from the wrong pixel would differ from the
        // reference.
        std::uint8_t* px = &src.pixels[((2 * g) * 512 + 2 * r) * 4];
        px[0] = static_cast<std::uint8_t>(b);
        px[1] = static_cast<std::uint8_t>(g);
        px[2] = static_cast<std::uint8_t>(r);
      }
    }
    expect_to_i420_matches(src);
  }
}

TEST_P(FastMatchesReference, IntoVariantsReuseDirtyBuffers) {
  BgraFrame out = noise(50, 50, 31);  // larger and full of old bytes
  I420Frame yuv = yuv_ref::bgra_to_i420(noise(64, 64, 32));
  const BgraFrame src = desktop(97, 13, 33);
  // 97 x 13 scales to 40 x 5, which is 800 bytes in a buffer that held 10000. Comparing lengths as
  // well as bytes catches a buffer that was not cut down.
  downscale_into(src, 40, out);
  EXPECT_TRUE(same_bytes(out.pixels, yuv_ref::downscale(src, 40).pixels));
  EXPECT_EQ(out.width, 40u);
  // The same buffer now has to grow again, through the path that copies the picture unscaled.
  downscale_into(src, 0, out);
  EXPECT_EQ(out.pixels, src.pixels);
  bgra_to_i420_into(src, yuv);
  const I420Frame want = yuv_ref::bgra_to_i420(src);
  EXPECT_TRUE(same_bytes(yuv.y, want.y));
  EXPECT_TRUE(same_bytes(yuv.u, want.u));
  EXPECT_TRUE(same_bytes(yuv.v, want.v));
  EXPECT_EQ(yuv.width, 97u);
  const Yuv p = random_yuv(33, 5, 3, 34);
  i420_to_bgra_into(p.view(), out);
  EXPECT_TRUE(same_bytes(out.pixels, yuv_ref::i420_to_bgra(p.view()).pixels));
  EXPECT_EQ(out.height, 5u);
}

INSTANTIATE_TEST_SUITE_P(Targets, FastMatchesReference, testing::ValuesIn(cpu_targets()),
                         [](const testing::TestParamInfo<std::int64_t>& info) {
                           // The target's name becomes part of the test name, so a failure shows
                           // which instruction set disagrees.
                           return std::string(hwy::TargetName(info.param));
                         });

// SCALAR and EMU128 are Highway's targets without real vector instructions. The names are compared
// as text, not by pointer.
TEST(YuvDispatch, PicksAVectorTarget) {
  // On x86-64 and Arm the conversions must not silently fall back to the plain forms.
  EXPECT_STRNE(yuv_simd::active_target(), "SCALAR");
  EXPECT_STRNE(yuv_simd::active_target(), "EMU128");
}

}  // namespace
}  // namespace zarvo
