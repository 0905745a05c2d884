// The scoring picture: recomputable from its size and stamp alone, moving where it should, and
// chosen by ZARVO_TEST_PATTERN=score[:WxH].
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "capture/capturer.h"
#include "capture/score_pattern.h"

namespace zarvo {
namespace {

struct Size {
  std::size_t w, h;
};

class ScorePatternSizes : public ::testing::TestWithParam<Size> {};

TEST_P(ScorePatternSizes, RecomputedFromSizeAndStampAlone) {
  const auto [w, h] = GetParam();
  const std::uint32_t stamp = 0x9ABC'DEF1;
  const BgraFrame a = score_pattern(w, h, stamp);
  ASSERT_EQ(a.width, w);
  ASSERT_EQ(a.height, h);
  ASSERT_EQ(a.pixels.size(), w * h * 4);
  // Another instance, drawing into rows with padding, after drawing other stamps.
  const ScorePattern other(w, h);
  const std::size_t stride = w * 4 + 12;
  std::vector<std::uint8_t> padded(stride * h + 12, 0x5A);
  other.render(stamp - 5000, padded.data(), stride);
  other.render(stamp, padded.data(), stride);
  for (std::size_t y = 0; y < h; ++y) {
    ASSERT_EQ(0, std::memcmp(padded.data() + y * stride, a.pixels.data() + y * w * 4, w * 4))
        << "row " << y;
    for (std::size_t i = w * 4; i < stride; ++i) ASSERT_EQ(padded[y * stride + i], 0x5A) << y;
  }
  for (std::size_t i = 3; i < a.pixels.size(); i += 4) ASSERT_EQ(a.pixels[i], 255) << i / 4;
  const auto read = read_stamp(a.pixels.data(), w, h, w * 4);
  if (w >= kStampWidth && h >= kStampBlock) {
    EXPECT_EQ(read, stamp);
  } else {
    EXPECT_EQ(read, std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScorePatternSizes,
                         ::testing::Values(Size{1280, 800}, Size{1920, 1080}, Size{640, 400},
                                           Size{1001, 777}, Size{512, 16}, Size{511, 300},
                                           Size{100, 50}, Size{7, 3}, Size{1, 1}, Size{0, 0}),
                         [](const auto& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

// Share of pixels that differ between two pictures of one size, in the rectangle given.
double changed(const BgraFrame& a, const BgraFrame& b, std::size_t x0, std::size_t y0,
               std::size_t x1, std::size_t y1) {
  std::size_t n = 0, diff = 0;
  for (std::size_t y = y0; y < y1; ++y) {
    for (std::size_t x = x0; x < x1; ++x, ++n) {
      diff +=
          std::memcmp(&a.pixels[(y * a.width + x) * 4], &b.pixels[(y * b.width + x) * 4], 3) != 0;
    }
  }
  return n == 0 ? 0 : static_cast<double>(diff) / static_cast<double>(n);
}

TEST(ScorePattern, MovesLikeADesktopAndStaysStillElsewhere) {
  const std::uint32_t t = 1'000'000;
  const BgraFrame now = score_pattern(1280, 800, t);
  const BgraFrame next = score_pattern(1280, 800, t + 33);  // the next picture at 30 a second
  // The document scrolls: most of its text rows change (the big window's left half).
  EXPECT_GT(changed(now, next, 60, 200, 600, 700), 0.15);
  // The whole picture changes a good deal from one picture to the next...
  EXPECT_GT(changed(now, next, 0, 0, 1280, 800), 0.10);
  // ...while the dock along the bottom never changes: the moving window stays above it.
  const BgraFrame later = score_pattern(1280, 800, t + 5000);
  EXPECT_EQ(changed(now, later, 0, 800 - 48, 1280, 800), 0.0);
  EXPECT_GT(changed(now, later, 0, 0, 1280, 800), 0.10);
  // One pixel of scrolling (8 ms) is enough to change the text rows.
  EXPECT_GT(changed(now, score_pattern(1280, 800, t + 8), 60, 200, 600, 700), 0.10);
  // Within those 8 ms nothing but the stamp moves.
  const BgraFrame same = score_pattern(1280, 800, t + 1);
  EXPECT_EQ(changed(now, same, 0, kStampBlock, 1280, 800), 0.0);
}

TEST(ScorePattern, AtRestOnlyTheTypingTheClockAndTheStampChange) {
  const std::uint32_t t = 1'000'000;
  const BgraFrame now = score_pattern(1280, 800, t, ScoreMotion::Still);
  // Five seconds later: the document, the window and its picture are where they were.
  const BgraFrame later = score_pattern(1280, 800, t + 5000, ScoreMotion::Still);
  const double moved = changed(now, later, 0, kStampBlock, 1280, 800);
  EXPECT_GT(moved, 0.0) << "the typed line and the clock go on";
  EXPECT_LT(moved, 0.01);
  // It is the moving picture's desktop: the same at stamp 0.
  EXPECT_TRUE(score_pattern(1280, 800, 0, ScoreMotion::Still).pixels ==
              score_pattern(1280, 800, 0).pixels);
}

class ScoreSelected : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("ZARVO_TEST_PATTERN")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      setenv("ZARVO_TEST_PATTERN", saved_->c_str(), 1);
    } else {
      unsetenv("ZARVO_TEST_PATTERN");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(ScoreSelected, ByTheEnvironmentAtTheScreenSizeAsked) {
  struct Case {
    const char* value;
    std::size_t max_width, width, height;
  };
  for (const Case& c :
       {Case{"score", 1280, 1280, 800}, Case{"score:1920x1080", 0, 1920, 1080},
        Case{"score:1920x1080", 1280, 1280, 720}, Case{"score:1280x800", 4000, 1280, 800},
        Case{"still", 1280, 1280, 800}, Case{"still:1920x1080", 0, 1920, 1080}}) {
    setenv("ZARVO_TEST_PATTERN", c.value, 1);
    auto f = Capturer{}.grab(c.max_width);
    ASSERT_TRUE(f.has_value()) << c.value;
    ASSERT_EQ(f->width, c.width) << c.value;
    ASSERT_EQ(f->height, c.height) << c.value;
    // The picture is the scoring picture of the stamp it carries.
    auto stamp = read_stamp(f->pixels.data(), f->width, f->height, f->width * 4);
    ASSERT_TRUE(stamp.has_value());
    const bool still = std::string(c.value).starts_with("still");
    EXPECT_TRUE(
        score_pattern(c.width, c.height, *stamp, still ? ScoreMotion::Still : ScoreMotion::Full)
            .pixels == f->pixels)
        << c.value;
  }
  for (const char* bad : {"score:", "score:0x5", "scorex", "score:1920", "Score",
                          "still:", "score:1920x1080 ", "score 1920x1080"}) {
    setenv("ZARVO_TEST_PATTERN", bad, 1);
    EXPECT_FALSE(test_pattern_enabled()) << bad;
  }
}

}  // namespace
}  // namespace zarvo
