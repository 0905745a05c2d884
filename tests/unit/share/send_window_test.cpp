// The send window: pictures wait while the path holds more of the stream than a round trip's
// worth, judged from the peer's reports; a report that is old or on another clock holds nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "share/frame_dropper.h"
#include "share/send_window.h"
#include "share/session_rate.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using Clock = SendWindow::Clock;

struct WindowCase {
  const char* what;
  std::uint64_t target_bps;
  std::chrono::milliseconds base_rtt;
  std::vector<std::size_t> unreported;  // pictures sent after the newest reported packet
  std::chrono::milliseconds report_age;
  bool has_report;
  bool full;
};

class SendWindowCases : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SendWindowCases, HoldsOnlyBehindMoreThanARoundTripUnderAFreshReport) {
  const WindowCase& c = GetParam();
  SendWindow w;
  const Clock::time_point t0 = Clock::now();
  // Two pictures the peer has seen, then the ones it has not.
  w.on_encoded(50'000, t0);
  w.on_encoded(50'000, t0 + 33ms);
  Clock::time_point t = t0 + 66ms;
  for (const std::size_t bytes : c.unreported) {
    w.on_encoded(bytes, t);
    t += 33ms;
  }
  const Clock::time_point now = t + 10ms;
  if (c.has_report) w.on_reported(t0 + 40ms, now - c.report_age);
  std::uint64_t expected = 0;
  for (const std::size_t bytes : c.unreported) expected += bytes;
  if (c.has_report) {
    EXPECT_EQ(w.outstanding(), expected);
  }
  EXPECT_EQ(w.full(c.target_bps, c.base_rtt, now), c.full);
}

// At 1 Mbit/s with a 20 ms round trip the window is 1e6 x 0.27 s = 33.75 KB.
INSTANTIATE_TEST_SUITE_P(
    Cases, SendWindowCases,
    ::testing::Values(
        WindowCase{"under the window", 1'000'000, 20ms, {10'000, 10'000}, 10ms, true, false},
        WindowCase{"over it", 1'000'000, 20ms, {20'000, 20'000}, 10ms, true, true},
        WindowCase{"a longer round trip makes room",
                   1'000'000,
                   150ms,
                   {20'000, 20'000},
                   10ms,
                   true,
                   false},
        WindowCase{"one key frame beyond it", 1'000'000, 20ms, {65'000}, 10ms, true, true},
        WindowCase{
            "a fast link carries a key frame", 25'000'000, 20ms, {400'000}, 10ms, true, false},
        WindowCase{"no report yet", 1'000'000, 20ms, {20'000, 20'000}, 10ms, false, false},
        WindowCase{
            "a stale report says nothing", 1'000'000, 20ms, {20'000, 20'000}, 600ms, true, false},
        WindowCase{"nothing outstanding", 1'000'000, 20ms, {}, 10ms, true, false}),
    [](const auto& info) {
      std::string n = info.param.what;
      for (char& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(SendWindow, AReportReleasesWhatItCovers) {
  SendWindow w;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 5; ++i) w.on_encoded(20'000, t0 + i * 33ms);
  w.on_reported(t0 + 10ms, t0 + 150ms);
  EXPECT_TRUE(w.full(1'000'000, 20ms, t0 + 160ms));
  w.on_reported(t0 + 100ms, t0 + 200ms);  // the first four
  EXPECT_EQ(w.outstanding(), 20'000u);
  EXPECT_FALSE(w.full(1'000'000, 20ms, t0 + 210ms));
}

// The reports carry the pipeline's send times; they are taken as times of this clock only when
// they are recent times of it.
TEST(SendWindow, SessionRateGivesTheReportedSendTimeOnlyOnThisClock) {
  SessionRate on_this_clock(RateLimits{});
  const auto sent = Clock::now() - 20ms;
  rtc::PacketFeedback f;
  f.seq = 1;
  f.size = 1200;
  f.send_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
  f.recv_ns = 5'000'000'000;
  on_this_clock.on_feedback({f});
  const auto snap = on_this_clock.snapshot();
  ASSERT_TRUE(snap.reported_until.has_value());
  EXPECT_EQ(*snap.reported_until, sent);
  ASSERT_TRUE(snap.reported_at.has_value());

  SessionRate on_another(RateLimits{});
  EXPECT_FALSE(on_another.snapshot().reported_until.has_value()) << "before any report";
  f.send_ns = 1'000'000;  // a running time from the pipeline's start, not this clock's
  on_another.on_feedback({f});
  EXPECT_FALSE(on_another.snapshot().reported_until.has_value());
}

// A picture held by the window counts as skipped, so the first one after a long hold is known
// to carry everything that moved meanwhile. Without a standing queue on the path, a full window
// holds nothing: the reports missing from it were lost on their way back (measured under burst
// loss in both directions: held pictures, a collapsing rate and a narrower picture).
TEST(SendWindow, AHoldIsASkipOfTheFrameDropperBehindAQueueOnly) {
  FrameDropper d;
  const Clock::time_point t0 = Clock::now();
  EXPECT_FALSE(d.skip(2'000'000, true, t0));
  int held = 0;
  for (int i = 1; i <= 15; ++i) {
    if (d.skip(2'000'000, /*path_queued=*/true, t0 + i * 33ms, /*window_full=*/true)) ++held;
  }
  EXPECT_EQ(held, 15) << "held whatever the debt";
  EXPECT_FALSE(d.skip(2'000'000, true, t0 + 16 * 33ms, false));
  EXPECT_EQ(d.skipped_for(), 15 * 33ms);
  EXPECT_TRUE(d.skip_was_backlog());
  // A skip for the encoder's own overshoot is not one.
  d.on_encoded(100'000, 2'000'000, t0 + 17 * 33ms);
  int i = 18;
  while (i < 60 && d.skip(2'000'000, true, t0 + i * 33ms, false)) ++i;
  EXPECT_GT(i, 18) << "the overshoot was skipped";
  EXPECT_LT(i, 60);
  EXPECT_FALSE(d.skip_was_backlog());

  FrameDropper no_queue;
  for (int i = 0; i <= 15; ++i) {
    EXPECT_FALSE(no_queue.skip(2'000'000, /*path_queued=*/false, t0 + i * 33ms, true));
  }
}

}  // namespace
}  // namespace zarvo::share
