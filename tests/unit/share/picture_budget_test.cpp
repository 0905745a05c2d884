#include <gtest/gtest.h>

#include "share/picture_budget.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;

struct IdealCase {
  std::uint64_t bps;
  std::size_t user_width;
  PictureShape want;
};
class IdealShape : public ::testing::TestWithParam<IdealCase> {};

// 1280 x 800 screen: 30 fps needs 1280*800*30*0.04 = 1.23 Mbit/s at full width.
TEST_P(IdealShape, FrameRateFirstThenWidth) {
  const auto& c = GetParam();
  EXPECT_EQ(PictureBudget::ideal(c.bps, c.user_width, 1280, 800), c.want);
}
INSTANTIATE_TEST_SUITE_P(
    Table, IdealShape,
    ::testing::Values(IdealCase{5'000'000, 1280, {30, 1280}},  //
                      IdealCase{1'300'000, 1280, {30, 1280}},  //
                      IdealCase{1'000'000, 1280, {20, 1280}},  //
                      IdealCase{700'000, 1280, {15, 1280}},    //
                      IdealCase{450'000, 1280, {10, 1280}},    //
                      IdealCase{300'000, 1280, {10, 960}},     // a quarter narrower
                      IdealCase{200'000, 1280, {10, 720}},     // two quarters, on the 16 grid
                      IdealCase{10'000, 1280, {10, 640}},      // never below 640
                      IdealCase{10'000, 640, {10, 640}},       // and never above the user's
                      IdealCase{5'000'000, 5120, {30, 5120}}));

TEST(PictureBudget, GoesDownAfterASecondAndUpOnlyWithRoomAfterThree) {
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  EXPECT_EQ(b.update(5'000'000, 1280, 1280, 800, t), (PictureShape{30, 1280}));
  EXPECT_EQ(b.update(450'000, 1280, 1280, 800, t + 500ms), (PictureShape{30, 1280}));
  EXPECT_EQ(b.update(450'000, 1280, 1280, 800, t + 1600ms), (PictureShape{10, 1280}));
  // Just enough for 30 fps, but without headroom: stays.
  EXPECT_EQ(b.update(1'300'000, 1280, 1280, 800, t + 5s), (PictureShape{10, 1280}));
  EXPECT_EQ(b.update(1'300'000, 1280, 1280, 800, t + 9s), (PictureShape{20, 1280}));
  EXPECT_EQ(b.update(3'000'000, 1280, 1280, 800, t + 10s), (PictureShape{20, 1280}));
  EXPECT_EQ(b.update(3'000'000, 1280, 1280, 800, t + 13100ms), (PictureShape{30, 1280}));
}

TEST(PictureBudget, WidthChangesOnlyWhenTheTargetStaysThere) {
  // 1920 x 1080: full width at 10 fps needs 0.83 Mbit/s. Every width change costs a key frame,
  // so a target that swings (as it does while a queue drains) must not change it back and forth.
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  int widths = 0;
  std::size_t last = b.update(8'000'000, 1920, 1920, 1080, t).width;
  for (int i = 1; i <= 14; ++i) {
    const auto s = b.update(i % 2 ? 300'000 : 1'900'000, 1920, 1920, 1080, t + i * 1500ms);
    if (s.width != last) ++widths;
    last = s.width;
  }
  EXPECT_EQ(widths, 0) << "no rebuild for a target that does not stay low for 2 s";

  t += 30s;
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t), (PictureShape{20, 1920}));
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t + 1100ms), (PictureShape{10, 1920}))
      << "the frame rate goes first";
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t + 2100ms), (PictureShape{10, 1072}));
  // Room for full width again: the frame rate could rise after 3 s, the width waits 5.
  EXPECT_EQ(b.update(4'000'000, 1920, 1920, 1080, t + 3s), (PictureShape{10, 1072}));
  EXPECT_EQ(b.update(4'000'000, 1920, 1920, 1080, t + 7s), (PictureShape{10, 1072}));
  EXPECT_EQ(b.update(4'000'000, 1920, 1920, 1080, t + 8100ms), (PictureShape{30, 1440}))
      << "one step wider at a time";
  EXPECT_EQ(b.update(4'000'000, 1920, 1920, 1080, t + 8200ms), (PictureShape{30, 1440}));
  EXPECT_EQ(b.update(4'000'000, 1920, 1920, 1080, t + 13300ms), (PictureShape{30, 1920}));
}

TEST(PictureBudget, FollowsTheUsersWidthAtOnce) {
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  EXPECT_EQ(b.update(5'000'000, 1280, 1920, 1200, t), (PictureShape{30, 1280}));
  EXPECT_EQ(b.update(5'000'000, 1920, 1920, 1200, t + 10ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(5'000'000, 960, 1920, 1200, t + 20ms), (PictureShape{30, 960}));
}

}  // namespace
}  // namespace zarvo::share
