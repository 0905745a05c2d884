// The link model in made-up time: losses at the rates asked for, a rate limit that holds with a
// bounded queue, delays within their jitter, reordering only when asked, changes mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "link_model.h"

namespace zarvo::netlab {
namespace {

using std::chrono::milliseconds;

Time ms(double v) { return Time(static_cast<std::int64_t>(v * 1e6)); }

struct Delivery {
  std::uint32_t id;
  Time at;
};

// Offers `count` packets of `bytes`, one every `every`, advancing the model packet by packet and
// then until it is empty; returns what came out and when.
std::vector<Delivery> drive(LinkDirection& link, std::uint32_t count, std::size_t bytes, Time every,
                            std::vector<Fate>* fates = nullptr) {
  std::vector<Delivery> out;
  std::vector<std::uint32_t> due;
  auto collect = [&](Time now) {
    due.clear();
    link.advance(now, due);
    for (auto id : due) out.push_back({id, now});
  };
  Time now{0};
  for (std::uint32_t i = 0; i < count; ++i) {
    now = every * i;
    // Deliveries due before this arrival happen at their own time.
    while (auto next = link.next_event()) {
      if (*next > now) break;
      collect(*next);
    }
    const Fate f = link.offer(now, bytes, i);
    if (fates) fates->push_back(f);
  }
  while (auto next = link.next_event()) collect(*next);
  return out;
}

struct LossCase {
  const char* name;
  LinkParams params;
  double share, tolerance;
};

class LinkLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(LinkLoss, LosesTheShareAskedFor) {
  const LossCase& c = GetParam();
  LinkDirection link(7);
  link.set(c.params, Time(0));
  std::vector<Fate> fates;
  const auto out = drive(link, 200'000, 1000, ms(0.1), &fates);
  const auto lost = static_cast<double>(200'000 - out.size()) / 200'000;
  EXPECT_NEAR(lost, c.share, c.tolerance);
  const auto& k = link.counters();
  EXPECT_EQ(k.offered, 200'000u);
  EXPECT_EQ(k.delivered + k.lost_random + k.lost_burst + k.dropped_queue, k.offered);
  EXPECT_EQ(k.in_flight, 0u);
  // Mean run of consecutive losses: about 1 for random loss, burst_len for bursts.
  std::size_t runs = 0, in_runs = 0;
  for (std::size_t i = 0; i < fates.size(); ++i) {
    if (fates[i] == Fate::kQueued) continue;
    ++in_runs;
    if (i == 0 || fates[i - 1] == Fate::kQueued) ++runs;
  }
  const double mean_run = runs == 0 ? 0 : static_cast<double>(in_runs) / static_cast<double>(runs);
  const double expected_run = c.share == 0              ? 0.0
                              : c.params.burst_loss > 0 ? c.params.burst_len
                                                        : 1.0 / (1.0 - c.share);
  EXPECT_NEAR(mean_run, expected_run, expected_run * 0.15) << "mean run of losses";
  if (c.params.burst_loss > 0) {
    EXPECT_NEAR(static_cast<double>(k.bursts), static_cast<double>(runs),
                static_cast<double>(runs) * 0.05);
  }
}

LinkParams loss(double p) {
  LinkParams l;
  l.loss = p;
  return l;
}
LinkParams gilbert(double p, double len) {
  LinkParams l;
  l.burst_loss = p;
  l.burst_len = len;
  return l;
}

INSTANTIATE_TEST_SUITE_P(Shares, LinkLoss,
                         ::testing::Values(LossCase{"none", LinkParams{}, 0.0, 0.0},
                                           LossCase{"random1", loss(0.01), 0.01, 0.002},
                                           LossCase{"random3", loss(0.03), 0.03, 0.003},
                                           LossCase{"gilbert5x10", gilbert(0.05, 10), 0.05, 0.008},
                                           LossCase{"gilbert2x3", gilbert(0.02, 3), 0.02, 0.004}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkRate, HoldsTheRateWithABoundedQueue) {
  LinkDirection link(1);
  LinkParams p;
  p.rate_bps = 2'000'000;
  p.queue_bytes = 64 * 1024;
  link.set(p, Time(0));
  // 1200-byte packets at 4 Mbit/s for 2 s: twice what the link carries.
  const auto out = drive(link, 834, 1200, ms(2.4));
  const auto& k = link.counters();
  EXPECT_GT(k.dropped_queue, 300u);
  EXPECT_LE(k.queue_peak, 64u * 1024);
  EXPECT_GE(k.queue_peak, 64u * 1024 - 1200);
  // Back to back at 2 Mbit/s: 4.8 ms apart, in order.
  ASSERT_GT(out.size(), 100u);
  for (std::size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].at - out[i - 1].at, ms(4.8)) << i;
    EXPECT_LT(out[i - 1].id, out[i].id);
  }
  // The delay through a full queue is what the queue holds at that rate: ~262 ms.
  const Delivery& last = out.back();
  const Time sent = ms(2.4) * last.id;
  const double through = std::chrono::duration<double, std::milli>(last.at - sent).count();
  EXPECT_NEAR(through, 262, 6);
}

TEST(LinkRate, QueueGivenAsTimeFollowsTheRate) {
  LinkParams p;
  p.rate_bps = 8'000'000;
  p.queue_time = std::chrono::milliseconds(100);
  EXPECT_EQ(p.queue_limit(), 100'000u);  // 100 ms at 1 MB/s
  p.rate_bps = 80'000;
  EXPECT_EQ(p.queue_limit(), 1500u);  // never less than one full packet
}

TEST(LinkRate, ChangesTakeEffectMidRun) {
  LinkDirection link(1);
  LinkParams p;
  p.rate_bps = 1'000'000;
  p.queue_bytes = 1024 * 1024;
  link.set(p, Time(0));
  // Ten 1000-byte packets at once: 8 ms each at 1 Mbit/s.
  for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(link.offer(Time(0), 1000, i), Fate::kQueued);
  std::vector<std::uint32_t> due;
  link.advance(ms(16), due);
  EXPECT_EQ(due, (std::vector<std::uint32_t>{0, 1}));
  // Ten times the rate from 16 ms on: the packet on the wire (ends at 24 ms) keeps its end,
  // the rest go 0.8 ms apart.
  p.rate_bps = 10'000'000;
  link.set(p, ms(16));
  due.clear();
  link.advance(ms(24), due);
  EXPECT_EQ(due, (std::vector<std::uint32_t>{2}));
  due.clear();
  link.advance(ms(24.8), due);
  EXPECT_EQ(due, (std::vector<std::uint32_t>{3}));
  // No limit at all: everything waiting leaves at once.
  p.rate_bps = 0;
  link.set(p, ms(25));
  due.clear();
  link.advance(ms(25), due);
  EXPECT_EQ(due, (std::vector<std::uint32_t>{4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(link.counters().queue_bytes, 0u);
  EXPECT_FALSE(link.next_event().has_value());
}

TEST(LinkDelay, StaysWithinTheJitterAndInOrder) {
  LinkDirection link(3);
  LinkParams p;
  p.delay = milliseconds(20);
  p.jitter = milliseconds(5);
  link.set(p, Time(0));
  const auto out = drive(link, 5000, 1000, ms(1));
  ASSERT_EQ(out.size(), 5000u);
  double lo = 1e9, hi = 0, sum = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].id, i);  // jitter alone never reorders
    const double d = std::chrono::duration<double, std::milli>(out[i].at - ms(out[i].id)).count();
    lo = std::min(lo, d);
    hi = std::max(hi, d);
    sum += d;
  }
  EXPECT_GE(lo, 15.0);
  EXPECT_LT(lo, 17.0);
  EXPECT_LE(hi, 25.0);
  EXPECT_GT(hi, 24.0);
  // Holding order pushes the average a little above the nominal delay, not far.
  EXPECT_NEAR(sum / 5000, 21.5, 1.5);
}

TEST(LinkDelay, ReordersOnlyTheShareAskedFor) {
  LinkDirection link(5);
  LinkParams p;
  p.delay = milliseconds(10);
  p.reorder = 0.05;
  p.reorder_gap = milliseconds(4);
  link.set(p, Time(0));
  const auto out = drive(link, 20000, 1000, ms(1));
  ASSERT_EQ(out.size(), 20000u);
  // A held-back packet arrives 4 ms late, overtaken by packets sent after it (1 ms apart).
  std::size_t late = 0;
  std::uint32_t newest = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double d = std::chrono::duration<double, std::milli>(out[i].at - ms(out[i].id)).count();
    if (d > 12) {
      ++late;
      EXPECT_NEAR(d, 14, 0.01);
      EXPECT_GT(newest, out[i].id) << "not overtaken";
    } else {
      EXPECT_NEAR(d, 10, 0.01);
    }
    newest = std::max(newest, out[i].id);
  }
  EXPECT_NEAR(static_cast<double>(late) / 20000, 0.05, 0.006);
  EXPECT_EQ(link.counters().reordered, late);
}

TEST(LinkDelay, NextEventSaysWhenSomethingIsDue) {
  LinkDirection link(1);
  EXPECT_FALSE(link.next_event().has_value());
  LinkParams p;
  p.delay = milliseconds(30);
  link.set(p, Time(0));
  link.offer(ms(5), 100, 42);
  ASSERT_TRUE(link.next_event().has_value());
  EXPECT_EQ(*link.next_event(), ms(35));
  std::vector<std::uint32_t> due;
  link.advance(ms(34.999), due);
  EXPECT_TRUE(due.empty());
  link.advance(ms(35), due);
  EXPECT_EQ(due, std::vector<std::uint32_t>{42});
  EXPECT_FALSE(link.next_event().has_value());
}

}  // namespace
}  // namespace zarvo::netlab
