#include <gtest/gtest.h>

#include "share/picture_budget.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;

struct IdealCase {
  std::uint64_t bps;
  std::size_t user_width;
  std::size_t screen_w, screen_h;
  PictureShape want;
};
class IdealShape : public ::testing::TestWithParam<IdealCase> {};

// A width needs its key frame (a bit per pixel) within 0.7 s and 10 fps at 0.04 bit per pixel;
// the frame rate is then what 0.04 bit per pixel allows at that width.
// 1280 x 800: the key frame needs 1.46 Mbit/s, 30 fps 1.23. 960 x 600: 0.82 and 0.69.
// 720 x 450: 0.46 and 0.39. 640 x 400: 30 fps 0.31, 20 fps 0.20, 10 fps 0.10.
// 1920 x 1080: 2.96 and 2.49. 1440 x 810: 1.67 and 1.40. 1072 x 603: 0.92 and 0.78.
TEST_P(IdealShape, WidthForTheKeyFrameThenFrameRate) {
  const auto& c = GetParam();
  EXPECT_EQ(PictureBudget::ideal(c.bps, c.user_width, c.screen_w, c.screen_h), c.want);
}
INSTANTIATE_TEST_SUITE_P(
    Table, IdealShape,
    ::testing::Values(IdealCase{5'000'000, 1280, 1280, 800, {30, 1280}},
                      IdealCase{1'500'000, 1280, 1280, 800, {30, 1280}},
                      IdealCase{1'300'000, 1280, 1280, 800, {30, 960}},  // a quarter narrower
                      IdealCase{700'000, 1280, 1280, 800, {30, 720}},    // on the 16 grid
                      IdealCase{300'000, 1280, 1280, 800, {20, 640}},    // never below 640
                      IdealCase{200'000, 1280, 1280, 800, {15, 640}},    // then fewer pictures
                      IdealCase{10'000, 1280, 1280, 800, {10, 640}},     // and never under 10
                      IdealCase{10'000, 640, 1280, 800, {10, 640}},  // nor above the user's width
                      IdealCase{5'000'000, 5120, 1280, 800, {30, 5120}},
                      IdealCase{3'000'000, 1920, 1920, 1080, {30, 1920}},
                      IdealCase{2'500'000, 1920, 1920, 1080, {30, 1440}},
                      IdealCase{1'200'000, 1920, 1920, 1080, {30, 1072}},
                      IdealCase{800'000, 1920, 1920, 1080, {30, 800}}));

TEST(PictureBudget, FrameRateGoesDownAfterASecondAndUpOnlyWithRoomAfterThree) {
  // At the narrowest width only the frame rate can give.
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  EXPECT_EQ(b.update(5'000'000, 640, 1280, 800, t), (PictureShape{30, 640}));
  EXPECT_EQ(b.update(150'000, 640, 1280, 800, t + 500ms), (PictureShape{30, 640}));
  EXPECT_EQ(b.update(150'000, 640, 1280, 800, t + 1600ms), (PictureShape{15, 640}));
  // Enough for 20 fps, with headroom after a while.
  EXPECT_EQ(b.update(300'000, 640, 1280, 800, t + 5s), (PictureShape{15, 640}));
  EXPECT_EQ(b.update(300'000, 640, 1280, 800, t + 9s), (PictureShape{20, 640}));
  EXPECT_EQ(b.update(1'000'000, 640, 1280, 800, t + 10s), (PictureShape{20, 640}));
  EXPECT_EQ(b.update(1'000'000, 640, 1280, 800, t + 13100ms), (PictureShape{30, 640}));
}

TEST(PictureBudget, WidthChangesOnlyWhenTheTargetStaysThere) {
  // Every width change costs a key frame, so a target that swings (as it does while a queue
  // drains) must not change it back and forth: the highest target of the last 2 s counts.
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  int widths = 0;
  std::size_t last = b.update(8'000'000, 1920, 1920, 1080, t).width;
  for (int i = 1; i <= 14; ++i) {
    const auto s = b.update(i % 2 ? 300'000 : 4'000'000, 1920, 1920, 1080, t + i * 1500ms);
    if (s.width != last) ++widths;
    last = s.width;
  }
  EXPECT_EQ(widths, 0) << "no rebuild for a target that does not stay low for 2 s";

  t += 30s;
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t + 1100ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(300'000, 1920, 1920, 1080, t + 2100ms), (PictureShape{30, 640}))
      << "straight to the width the target carries";
  // Room for 1440 with headroom: the width waits 3 s, then goes up as far as the room goes.
  EXPECT_EQ(b.update(3'500'000, 1920, 1920, 1080, t + 3s), (PictureShape{30, 640}));
  EXPECT_EQ(b.update(3'500'000, 1920, 1920, 1080, t + 5s), (PictureShape{30, 640}));
  EXPECT_EQ(b.update(3'500'000, 1920, 1920, 1080, t + 6100ms), (PictureShape{30, 1440}));
  EXPECT_EQ(b.update(5'000'000, 1920, 1920, 1080, t + 6200ms), (PictureShape{30, 1440}));
  EXPECT_EQ(b.update(5'000'000, 1920, 1920, 1080, t + 9300ms), (PictureShape{30, 1920}));
}

TEST(PictureBudget, ADipDoesNotTakeTheWidthDownWithIt) {
  // A link of about 2 Mbit/s under a 1920 x 1080 screen, with the target dipping to a quarter
  // of it every other half second (loss-based cuts while a queue drains).
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  b.update(8'000'000, 1920, 1920, 1080, t);
  PictureShape s;
  for (int i = 1; i <= 6; ++i) {
    s = b.update(i % 2 ? 250'000 : 1'700'000, 1920, 1920, 1080, t + i * 500ms);
  }
  EXPECT_EQ(s, (PictureShape{30, 1440})) << "the width the 1.7 Mbit/s carry, not 640";
  // The target stays a little under that width's need: no second rebuild for it.
  for (int i = 7; i <= 20; ++i) s = b.update(1'500'000, 1920, 1920, 1080, t + i * 500ms);
  EXPECT_EQ(s, (PictureShape{30, 1440}));
  // Well under it for 2 s: one more step.
  for (int i = 21; i <= 24; ++i) s = b.update(1'000'000, 1920, 1920, 1080, t + i * 500ms);
  EXPECT_EQ(s, (PictureShape{30, 1440}));
  s = b.update(1'000'000, 1920, 1920, 1080, t + 12600ms);
  EXPECT_EQ(s, (PictureShape{30, 1072}));
}

// A key frame that has to be sent anyway (a loss the receiver could not repair) is made at the
// width the target carries: on a link that fell to 2 Mbit/s a 1920 x 1080 key frame (255 KB)
// holds it for a second, and the width would change two seconds later with a second key frame.
// Only the target of the last second counts, so a dip alone still does not take the width.
TEST(PictureBudget, ADueKeyFrameIsMadeAtTheWidthTheTargetCarries) {
  PictureBudget b;
  auto t = PictureBudget::Clock::now();
  b.update(8'000'000, 1920, 1920, 1080, t);
  EXPECT_EQ(b.update(8'000'000, 1920, 1920, 1080, t + 50ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(1'200'000, 1920, 1920, 1080, t + 100ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(1'200'000, 1920, 1920, 1080, t + 600ms, true), (PictureShape{30, 1920}))
      << "the 8 Mbit/s of half a second ago still count";
  EXPECT_EQ(b.update(1'200'000, 1920, 1920, 1080, t + 1200ms), (PictureShape{30, 1920}));
  EXPECT_EQ(b.update(1'200'000, 1920, 1920, 1080, t + 1300ms, true), (PictureShape{30, 1072}));

  PictureBudget dip;
  dip.update(8'000'000, 1920, 1920, 1080, t);
  dip.update(8'000'000, 1920, 1920, 1080, t + 50ms);
  PictureShape s;
  for (int i = 1; i <= 6; ++i) {
    s = dip.update(i % 2 ? 250'000 : 2'500'000, 1920, 1920, 1080, t + i * 500ms, true);
  }
  EXPECT_EQ(s, (PictureShape{30, 1920})) << "the 2.5 Mbit/s between the dips carry the width";
}

// The first picture after pictures were skipped for a congested path carries all that moved
// meanwhile, at the quantiser of the old target: it costs what a key frame does. The skip itself
// shows the target is real (the path held a queue all along), so the targets of the skip count,
// not those of the whole last second: the width the link now carries comes with that picture,
// instead of a 400 KB picture at the old width and a key frame of the new one two seconds later.
TEST(PictureBudget, APictureAfterASkipComesAtTheWidthTheSkipsTargetCarries) {
  auto t = PictureBudget::Clock::now();
  struct Case {
    std::chrono::milliseconds skipped;
    std::uint64_t cut_to;
    std::size_t width;
  } cases[] = {{400ms, 1'200'000, 1072},
               {100ms, 1'200'000, 1072},
               {1000ms, 1'200'000, 1072},
               {400ms, 500'000, 800},
               {400ms, 2'500'000, 1920}};  // still carries the width: no new encoder
  for (const auto& c : cases) {
    PictureBudget b;
    b.update(8'000'000, 1920, 1920, 1080, t);
    b.update(8'000'000, 1920, 1920, 1080, t + 50ms);
    // The cut, then pictures skipped from 100 ms on.
    b.update(c.cut_to, 1920, 1920, 1080, t + 100ms);
    for (auto at = t + 133ms; at < t + 100ms + c.skipped; at += 33ms) {
      EXPECT_EQ(b.update(c.cut_to, 1920, 1920, 1080, at).width, 1920u);
    }
    const auto resume = t + 100ms + c.skipped;
    EXPECT_EQ(b.update(c.cut_to, 1920, 1920, 1080, resume, true, c.skipped).width, c.width)
        << "after a skip of " << c.skipped.count() << " ms at " << c.cut_to << " bit/s";
  }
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
