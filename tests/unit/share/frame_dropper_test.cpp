#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "share/frame_dropper.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using Clock = FrameDropper::Clock;

constexpr std::uint64_t kTarget = 2'000'000;
constexpr auto kInterval = std::chrono::duration_cast<Clock::duration>(1s) / 30;

struct Outcome {
  int encoded = 0, skipped = 0;
  double bits = 0;
  Clock::duration longest_gap{0};  // between two encoded pictures
};

// The encode loop at 30 pictures a second for `length`: `size(n)` is the n-th encoded picture's
// size in bytes.
Outcome run(FrameDropper& d, Clock::time_point start, Clock::duration length,
        const std::function<std::size_t(int)>& size, bool path_queued = true,
        std::uint64_t target = kTarget) {
  Outcome r;
  Clock::time_point last = start;
  const int pictures = static_cast<int>(length / kInterval);
  for (int i = 0; i < pictures; ++i) {
    const auto now = start + i * kInterval;
    if (d.skip(target, path_queued, now)) {
      ++r.skipped;
      continue;
    }
    const std::size_t bytes = size(r.encoded);
    d.on_encoded(bytes, target, now);
    r.bits += static_cast<double>(bytes) * 8;
    r.longest_gap = std::max(r.longest_gap, now - last);
    last = now;
    ++r.encoded;
  }
  return r;
}

const std::size_t kAverage = kTarget / 8 / 30;  // bytes of a picture that keeps the target

// An encoder that keeps its target loses no picture: not with pictures of half and one and a
// half times the average, not with a key frame of six average pictures every four seconds.
TEST(FrameDropper, AnEncoderWithinItsTargetLosesNoPicture) {
  const std::function<std::size_t(int)> patterns[] = {
      [](int n) { return n % 2 == 0 ? kAverage / 2 : kAverage * 3 / 2; },
      [](int n) { return n % 120 == 0 ? kAverage * 6 : kAverage * 95 / 100; },
      [](int) { return kAverage / 10; },
  };
  for (const auto& size : patterns) {
    FrameDropper d;
    const Outcome r = run(d, Clock::time_point{} + 1h, 20s, size);
    EXPECT_EQ(r.skipped, 0);
  }
}

// After a deep cut the encoder keeps making pictures four times too big: the pictures thin out
// so that what is sent stays at the target, and they never stop for long.
TEST(FrameDropper, AnOvershootIsHeldToTheTarget) {
  FrameDropper d;
  const Outcome r = run(d, Clock::time_point{} + 1h, 10s, [](int) { return kAverage * 4; });
  const double allowed = kTarget * 10.0 + kTarget * 0.25 + kAverage * 4 * 8;
  EXPECT_LE(r.bits, allowed);
  EXPECT_GE(r.bits, kTarget * 10.0 * 0.9);
  EXPECT_GT(r.skipped, 0);
  EXPECT_LE(r.longest_gap, 200ms);
}

// Without a queue on the path the excess harms nothing: no picture is skipped for it.
TEST(FrameDropper, NoQueueOnThePathNoSkip) {
  FrameDropper d;
  const Outcome r = run(d, Clock::time_point{} + 1h, 5s, [](int) { return kAverage * 4; }, false);
  EXPECT_EQ(r.skipped, 0);
}

// A key frame worth five seconds of the target stops the pictures for a second at most; a
// target that rises meanwhile (to four times, after 300 ms) lets them come back at once.
TEST(FrameDropper, OneHugePictureStopsThePicturesForASecondAtMost) {
  const auto start = Clock::time_point{} + 1h;
  for (const bool rises : {false, true}) {
    FrameDropper d;
    d.on_encoded(kTarget * 5 / 8, kTarget, start);
    Clock::duration resumed{0};
    for (int i = 1; i < 60 && resumed == Clock::duration{0}; ++i) {
      const auto now = start + i * kInterval;
      const std::uint64_t target = rises && now - start >= 300ms ? kTarget * 4 : kTarget;
      if (!d.skip(target, true, now)) resumed = now - start;
    }
    SCOPED_TRACE(rises ? "target rises" : "target stays");
    // The skip is reported with the picture it let through, then forgotten.
    EXPECT_EQ(d.skipped_for(), resumed - kInterval);
    const std::uint64_t after = rises ? kTarget * 4 : kTarget;
    d.on_encoded(after / 8 / 30, after, start + resumed);
    EXPECT_FALSE(d.skip(after, true, start + resumed + kInterval));
    EXPECT_EQ(d.skipped_for(), Clock::duration{0});
    if (rises) {
      EXPECT_GE(resumed, 300ms);
      EXPECT_LT(resumed, 300ms + 2 * kInterval);
    } else {
      EXPECT_GT(resumed, 900ms);
      EXPECT_LE(resumed, FrameDropper::kMaxSkip + 2 * kInterval);
    }
  }
}

}  // namespace
}  // namespace zarvo::share
