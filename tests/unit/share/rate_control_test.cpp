// The congestion control against a simulated bottleneck: a link of a given rate with a queue
// in front of it, driven the way the host drives it (pictures every 33 ms at the current target,
// feedback every 50 ms, a tick every 100 ms). What a user sees depends on it: the rate must
// climb on a clean link, fall within 2 s when the link narrows, and not starve the picture over
// a few per cent of random loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <random>

#include "share/rate_control.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using Clock = RateController::Clock;

struct Link {
  double rate_bps = 20e6;
  double base_delay_ms = 20;   // one way
  double max_queue_ms = 200;   // a fuller queue drops
  double random_loss = 0;
  // The receiver's clock reading for what arrives during `late_stamp_ms` every
  // `late_stamp_every_ms` comes out `late_stamp_by_ms` late (a busy receiver that stamps packets
  // when it gets round to them, not when they came), while its reports go out on time.
  double late_stamp_every_ms = 0;
  double late_stamp_ms = 150;
  double late_stamp_by_ms = 260;
};

struct Sim {
  Link link;
  RateController rc{RateLimits{3'000'000, 150'000, 40'000'000}};
  std::mt19937 rng{7};
  Clock::time_point t0 = Clock::now();
  double queue_free_at_ms = 0;  // when the link has sent what is queued
  double pacer_free_at_ms = 0;  // when the pacer has let out what it holds
  std::uint16_t seq = 0;
  struct InFlight {
    rtc::PacketFeedback f;
    double due_ms;  // when the receiver knows of it (its arrival, or its loss)
  };
  std::deque<InFlight> in_flight;  // sent, feedback not given yet
  double max_queue_seen_ms = 0;
  std::uint64_t dropped_by_queue = 0;  // packets the full queue dropped
  std::uint64_t target_low = ~0ull;  // the lowest target at a tick since it was last reset
  double now_ms = 0;
  // The picture: what the encoder makes is the target, or less when the content needs less; a
  // key frame of `key_bytes` every `key_every` pictures.
  double content_bps = 0;  // 0: no limit
  int key_every = 0;
  double key_bytes = 0;
  int frames = 0;

  // Sends one packet of `bytes` at `t_ms`.
  void send(double t_ms, std::uint32_t bytes) {
    rtc::PacketFeedback f;
    f.seq = seq++;
    f.size = bytes;
    f.send_ns = static_cast<std::int64_t>(t_ms * 1e6);
    const double start = std::max(t_ms, queue_free_at_ms);
    const double queued_ms = start - t_ms;
    max_queue_seen_ms = std::max(max_queue_seen_ms, queued_ms);
    std::uniform_real_distribution<double> u(0, 1);
    double due = t_ms + link.base_delay_ms;
    const bool full = queued_ms > link.max_queue_ms;
    if (full || u(rng) < link.random_loss) {
      f.lost = true;
      if (full) ++dropped_by_queue;
    } else {
      queue_free_at_ms = start + bytes * 8.0 / link.rate_bps * 1000.0;
      due = queue_free_at_ms + link.base_delay_ms;
      double stamp = due;
      if (link.late_stamp_every_ms > 0 && std::fmod(due, link.late_stamp_every_ms) < link.late_stamp_ms) {
        stamp += link.late_stamp_by_ms;
      }
      f.recv_ns = static_cast<std::int64_t>(stamp * 1e6);
    }
    in_flight.push_back({f, due});
  }

  // Runs `seconds` of a session: a picture of target/30 bits every 33 ms, paced in 1200-byte
  // packets; feedback on what has arrived every 50 ms; a tick every 100 ms.
  void run(double seconds) {
    const double end = now_ms + seconds * 1000;
    double next_frame = now_ms, next_feedback = now_ms, next_tick = now_ms;
    while (now_ms < end) {
      const auto now = t0 + std::chrono::microseconds(static_cast<std::int64_t>(now_ms * 1000));
      if (now_ms >= next_frame) {
        double bytes = rc.encoder_bps() / 30.0 / 8.0;
        if (content_bps > 0) bytes = std::min(bytes, content_bps / 30.0 / 8.0);
        if (key_every > 0 && frames % key_every == 0) bytes = key_bytes;
        ++frames;
        // One pacer queue: a picture's packets leave behind those of the one before.
        const double pace_ms = 1200 * 8.0 / std::max<double>(rc.pacing_bps(), 1) * 1000;
        double t = std::max(now_ms, pacer_free_at_ms);
        for (double left = bytes; left > 0; left -= 1200, t += pace_ms) {
          send(t, static_cast<std::uint32_t>(std::min(1200.0, left)));
        }
        pacer_free_at_ms = t;
        next_frame += 1000.0 / 30;
      }
      if (now_ms >= next_feedback) {
        // Everything that arrived (or is known lost) by now, in send order.
        rtc::FeedbackBatch batch;
        const double seen_until = now_ms - link.base_delay_ms;  // the feedback's own trip
        while (!in_flight.empty() && in_flight.front().due_ms <= seen_until) {
          batch.push_back(in_flight.front().f);
          in_flight.pop_front();
        }
        if (!batch.empty()) rc.on_feedback(batch, now);
        next_feedback += 50;
      }
      if (now_ms >= next_tick) {
        // The round trip as reports measure it: the queue included.
        const double rtt_ms = link.base_delay_ms * 2 + std::max(0.0, queue_free_at_ms - now_ms);
        rc.on_report(0, std::chrono::microseconds(static_cast<std::int64_t>(rtt_ms * 1000)), now);
        rc.update(now);
        target_low = std::min(target_low, rc.target_bps());
        next_tick += 100;
      }
      now_ms += 1;
    }
  }
};

TEST(RateControl, CleanLinkClimbsWellAboveTheStart) {
  Sim sim;
  sim.link.rate_bps = 50e6;
  sim.run(10);
  EXPECT_GT(sim.rc.target_bps(), 12'000'000u) << "a clean fast link lets the rate grow";
  EXPECT_LT(sim.max_queue_seen_ms, 100);
}

TEST(RateControl, SettlesUnderTheLinkRateWithAShortQueue) {
  Sim sim;
  sim.link.rate_bps = 8e6;
  sim.run(20);
  sim.max_queue_seen_ms = 0;
  // It oscillates around the link rate (cut to 85 % of what arrives, then growing again): the
  // mean over ten seconds is what the link carries.
  double sum = 0;
  for (int i = 0; i < 10; ++i) {
    sim.run(1);
    sum += static_cast<double>(sim.rc.target_bps());
  }
  EXPECT_LT(sum / 10, 8.4e6);
  EXPECT_GT(sum / 10, 5.0e6) << "the link is used, not starved";
  EXPECT_LT(sim.max_queue_seen_ms, 150) << "delay-based control keeps the queue short";
}

TEST(RateControl, FollowsADropWithinTwoSecondsAndRecovers) {
  Sim sim;
  sim.link.rate_bps = 20e6;
  sim.run(15);
  ASSERT_GT(sim.rc.target_bps(), 8'000'000u);
  sim.link.rate_bps = 2e6;
  sim.run(1.5);
  // Under the new limit within 2 s: from then on it probes around the limit (a little over it
  // before each cut), so the rate over a second is what must fit.
  double sum = 0, most = 0;
  for (int i = 0; i < 10; ++i) {
    sim.run(0.1);
    sum += static_cast<double>(sim.rc.target_bps());
    most = std::max(most, static_cast<double>(sim.rc.target_bps()));
  }
  EXPECT_LT(sum / 10, 2e6) << "under the new limit within 2 s";
  EXPECT_LT(most, 2.3e6);
  sim.run(17.5);
  EXPECT_LT(sim.rc.target_bps(), 2'300'000u);
  sim.link.rate_bps = 20e6;
  sim.run(10);
  EXPECT_GT(sim.rc.target_bps(), 10'000'000u) << "back above 10 Mbit/s within 10 s of the recovery";
}

// A router with a second of buffer at the new rate (a home uplink), the session settled on a
// link of `before` bits per second, which then narrows to 2 Mbit/s.
void settle_on_a_home_uplink(Sim& sim, double before, double seconds) {
  sim.link.rate_bps = before;
  sim.link.max_queue_ms = 1000;
  sim.run(seconds);
}

TEST(RateControl, DrainsADeepQueueAfterADrop) {
  // The queue fills before the first cut, and a cut to just under the link rate would drain it
  // over many seconds while every click waits behind it.
  Sim sim;
  settle_on_a_home_uplink(sim, 20e6, 15);
  ASSERT_GT(sim.rc.target_bps(), 8'000'000u);
  sim.link.rate_bps = 2e6;
  sim.run(3);
  sim.max_queue_seen_ms = 0;
  sim.run(7);
  EXPECT_LT(sim.max_queue_seen_ms, 200) << "the queue is drained within 3 s of the drop";
  EXPECT_GT(sim.rc.target_bps(), 1'000'000u) << "and the link is used again after it";
}

// The same drop under a stream of 8 Mbit/s: the cut has to come while the feedback still shows
// a short queue, not once the trend line has turned (half a second later, behind a buffer nearly
// full), so that every picture and click waits behind it for as short a time as possible.
// Where in its probing cycle the rate stands when the link narrows moves both times by a few
// hundred milliseconds, so the drop comes at several moments and the times are judged over all.
TEST(RateControl, ADeepQueueIsCutEarlyAndDrainsSoon) {
  double cut_sum = 0, drained_sum = 0;
  const std::array<double, 6> moments{0, 0.25, 0.5, 0.75, 1.0, 1.3};
  for (const double after : moments) {
    SCOPED_TRACE(testing::Message() << "drop " << after << " s later");
    Sim sim;
    settle_on_a_home_uplink(sim, 8e6, 20 + after);
    ASSERT_GT(sim.rc.target_bps(), 5'000'000u);
    sim.link.rate_bps = 2e6;
    double cut_ms = -1, drained_ms = -1;
    for (int i = 1; i <= 200 && drained_ms < 0; ++i) {
      sim.run(0.05);
      if (cut_ms < 0 && sim.rc.target_bps() < 2'000'000u) cut_ms = i * 50;
      const double queue_ms = sim.queue_free_at_ms - sim.now_ms;
      if (cut_ms > 0 && i * 50 > cut_ms + 500 && queue_ms < 200) drained_ms = i * 50;
    }
    EXPECT_GT(cut_ms, 0);
    EXPECT_LE(cut_ms, 1000);
    EXPECT_GT(drained_ms, 0);
    EXPECT_LE(drained_ms, 3500);
    cut_sum += cut_ms;
    drained_sum += drained_ms;
  }
  EXPECT_LE(cut_sum / moments.size(), 600);
  EXPECT_LE(drained_sum / moments.size(), 3000);
}

struct LossCase {
  double loss;
  bool holds;  // the rate stays at least at the start
};
class RateControlLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RateControlLoss, RandomLossAloneOnlyCutsWhenHeavy) {
  Sim sim;
  sim.link.rate_bps = 50e6;
  sim.link.random_loss = GetParam().loss;
  sim.run(10);
  if (GetParam().holds) {
    EXPECT_GE(sim.rc.target_bps(), 3'000'000u);
  } else {
    EXPECT_LT(sim.rc.target_bps(), 3'000'000u);
  }
}
INSTANTIATE_TEST_SUITE_P(Loss, RateControlLoss,
                         ::testing::Values(LossCase{0.01, true}, LossCase{0.03, true},
                                           LossCase{0.20, false}));

// A screen that needs less than the target (the encoder makes 6 Mbit/s) with a 250 KB key frame
// every second: each key frame leaves the pacer faster than the pictures around it and queues
// for a moment on a link that is not full. Cutting to what arrived for such a blip takes the
// rate far under what the link carries, and a narrower picture next.
TEST(RateControl, KeyFrameBlipsOnAnIdleLinkAreNotCongestion) {
  Sim sim;
  sim.link.rate_bps = 30e6;
  sim.content_bps = 6e6;
  sim.key_every = 30;
  sim.key_bytes = 250'000;
  double last = 0;
  for (int i = 0; i < 200; ++i) {
    sim.run(0.1);
    const auto target = static_cast<double>(sim.rc.target_bps());
    ASSERT_GE(target, last) << "cut at " << (i + 1) * 100 << " ms";
    last = target;
  }
  EXPECT_GE(last, 9e6) << "room above the picture's needs for the next busy screen";
}

// A screen that needs a part of a 20 Mbit/s link whose router holds 250 KB (100 ms), with a key
// frame every 4 s that is bigger than the router's buffer (300-430 KB for a detailed 1920 x 1080
// desktop). Nothing the picture sends tests the link, so the rate must not grow far beyond what
// the picture uses: the pacer sends each key frame at a multiple of the rate and, from a rate
// near or above the link, it comes in faster than the router drains it, loses a part of itself
// and brings a cut and a second key frame.
TEST(RateControl, KeyFramesOfAModestPictureFitAShortRouterBuffer) {
  struct Case {
    double content_bps, key_bytes;
  };
  for (const auto [content_bps, key_bytes] :
       {Case{6e6, 400'000}, Case{9e6, 360'000}, Case{12e6, 330'000}}) {
    SCOPED_TRACE(testing::Message() << content_bps / 1e6 << " Mbit/s, key frames of " << key_bytes);
    Sim sim;
    sim.link.rate_bps = 20e6;
    sim.link.max_queue_ms = 100;
    sim.content_bps = content_bps;
    sim.key_every = 120;
    sim.key_bytes = key_bytes;
    sim.run(10);
    sim.dropped_by_queue = 0;
    sim.target_low = ~0ull;
    sim.run(30);
    EXPECT_EQ(sim.dropped_by_queue, 0u);
    EXPECT_GE(static_cast<double>(sim.target_low), 0.9 * content_bps) << "no cut below the picture's own rate";
  }
}

// The path's delay steps up by 200 ms (a new route, a radio waking up) under a screen that needs
// 3 Mbit/s of a 30 Mbit/s link. The higher delay stays, but it is no queue our packets fill:
// they arrive as fast as they are sent. The step itself reads like a queue growing, and may cost
// a cut or two; a deep queue that stands after it must not be cut for, or each cut takes the
// picture's own, shrinking rate for the link's until the old delay is forgotten (10 s).
TEST(RateControl, ADelayStepThatNoSendingFillsIsNotCongestion) {
  Sim sim;
  sim.link.rate_bps = 30e6;
  sim.content_bps = 3e6;
  sim.run(5);
  sim.link.base_delay_ms += 200;
  double lowest = 1e12;
  for (int i = 0; i < 100; ++i) {
    sim.run(0.1);
    lowest = std::min(lowest, static_cast<double>(sim.rc.target_bps()));
  }
  EXPECT_GE(lowest, 1e6) << "no collapse to the lowest rate";
  EXPECT_GE(sim.rc.target_bps(), 3'000'000u) << "the picture's rate is carried again";
}

TEST(RateControl, RepairPacketsOnlyForPersistentLossOnALongRoundTrip) {
  Sim far;
  far.link.rate_bps = 50e6;
  far.link.base_delay_ms = 75;  // 150 ms round trip
  far.link.random_loss = 0.03;
  far.run(6);
  EXPECT_GT(far.rc.fec_percent(), 0u);
  EXPECT_EQ(far.rc.encoder_bps(), far.rc.target_bps())
      << "a peer that did not negotiate repair packets gets none: the encoder keeps the target";
  far.rc.set_sent_fec_percent(far.rc.fec_percent());
  EXPECT_LT(far.rc.encoder_bps(), far.rc.target_bps()) << "repair packets sent come out of it";
  far.link.random_loss = 0;
  far.run(12);
  EXPECT_EQ(far.rc.fec_percent(), 0u) << "switched off again on a clean link";

  Sim near;
  near.link.base_delay_ms = 20;
  near.link.random_loss = 0.03;
  near.run(6);
  EXPECT_EQ(near.rc.fec_percent(), 0u) << "a short round trip repairs by retransmission";
}

// A receiver that stamps a stretch of packets 260 ms late now and then (measured on a busy
// controller: a report's stamps 100-270 ms later than those of the packets sent right after
// them). Taken for a queue, each stretch cut the rate to what seemed to arrive: 30 Mbit/s down to
// the 150 kbps floor within seconds, and a picture a fraction of the width.
TEST(RateControl, LateClockReadingsOfABusyReceiverAreNotAQueue) {
  struct Case {
    double every_ms, for_ms;
  };
  // (A stretch of 600 ms is long enough for a second cut on the same false reading.)
  for (const auto [every_ms, for_ms] : {Case{1500, 150}, Case{2500, 150}, Case{2500, 600}}) {
    SCOPED_TRACE(testing::Message() << for_ms << " ms every " << every_ms << " ms");
    Sim sim;
    sim.link.rate_bps = 30e6;
    sim.link.late_stamp_every_ms = every_ms;
    sim.link.late_stamp_ms = for_ms;
    sim.run(10);
    sim.target_low = ~0ull;
    double sum = 0;
    for (int i = 0; i < 20; ++i) {
      sim.run(1);
      sum += static_cast<double>(sim.rc.target_bps());
    }
    EXPECT_GE(sim.target_low, 5'000'000u);
    EXPECT_GE(sum / 20, 20e6);
  }
}

}  // namespace
}  // namespace zarvo::share
