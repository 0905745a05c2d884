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
                      IdealCase{200'000, 1280, {10, 880}},     // narrower, on the 16 grid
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

TEST(PictureBudget, FollowsTheUsersWidthAtOnce) {
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  EXPECT_EQ(b.update(5'000'000, 1280, 1920, 1200, t), (PictureShape{30, 1280}));
  EXPECT_EQ(b.update(5'000'000, 1920, 1920, 1200, t + 10ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(5'000'000, 960, 1920, 1200, t + 20ms), (PictureShape{30, 960}));
}

}  // namespace
}  // namespace zarvo::share
