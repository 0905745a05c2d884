// The failure limits and budgets on their own, with times given directly.
#include "rate_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace zarvo::server {
namespace {

RateLimitConfig wide_windows() {
  return RateLimitConfig{.per_minute = 1000, .per_hour = 1000, .target_per_hour = 1000};
}

TEST(RateLimiter, DelayDoublesAfterFreeFailuresUpToTheCap) {
  RateLimitConfig cfg = wide_windows();
  cfg.max_delay_s = 8;
  RateLimiter rl(cfg);
  std::int64_t t = 0;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rl.try_attempt("dev", "a", t));
  // The fifth attempt is allowed and starts the lock; then 1, 2, 4, 8, 8 seconds.
  ASSERT_TRUE(rl.try_attempt("dev", "a", t));
  for (std::int64_t delay : {1, 2, 4, 8, 8}) {
    EXPECT_FALSE(rl.try_attempt("dev", "a", t + delay * 1000 - 1)) << delay;
    t += delay * 1000;
    EXPECT_TRUE(rl.try_attempt("dev", "a", t)) << delay;
  }
  EXPECT_TRUE(rl.try_attempt("other", "a", t)) << "other targets are not locked";
}

// The lock is per target and address: guesses from one address do not lock the owner elsewhere
// out, and a success clears only its own address's count.
TEST(RateLimiter, LockIsPerTargetAndAddress) {
  RateLimiter rl(wide_windows());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(rl.try_attempt("dev", "attacker", 0));
  EXPECT_FALSE(rl.try_attempt("dev", "attacker", 0));
  ASSERT_TRUE(rl.try_attempt("dev", "owner", 0));
  rl.succeeded("dev", "owner");
  EXPECT_FALSE(rl.try_attempt("dev", "attacker", 0)) << "the owner's success frees no one else";
}

// Attempts are reserved when checked: a burst gets exactly the allowed number, however many are
// still being verified.
TEST(RateLimiter, BurstGetsTheAllowedNumberOfAttempts) {
  struct Case {
    const char* what;
    RateLimitConfig cfg;
    bool one_address;  // else every attempt from an address of its own
    int allowed;
  } cases[] = {
      {"device lock", wide_windows(), true, 5},
      {"address minute", RateLimitConfig{.free_failures = 1000}, true, 6},
      {"target hour", RateLimitConfig{.free_failures = 1000, .target_per_hour = 40}, false, 40},
  };
  for (const auto& c : cases) {
    RateLimiter rl(c.cfg);
    int passed = 0;
    for (int i = 0; i < 60; ++i) {
      passed += rl.try_attempt("dev", c.one_address ? "a" : "a" + std::to_string(i), 0);
    }
    EXPECT_EQ(passed, c.allowed) << c.what;
  }
}

TEST(RateLimiter, SuccessAndWithdrawTakeTheReservationBack) {
  RateLimiter rl(RateLimitConfig{.free_failures = 1000, .per_minute = 3});
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(rl.try_attempt("t" + std::to_string(i), "addr", 0)) << i;
    if (i % 2) {
      rl.succeeded("t" + std::to_string(i), "addr");
    } else {
      rl.withdraw("t" + std::to_string(i), "addr");
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rl.try_attempt("x", "addr", 0));
  EXPECT_FALSE(rl.try_attempt("x", "addr", 0));
}

TEST(RateLimiter, QuietHourForgetsTheLock) {
  RateLimiter rl(wide_windows());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rl.try_attempt("dev", "a", 0));
  ASSERT_TRUE(rl.try_attempt("dev", "a", 3'600'000));  // an hour later: counts as the first
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rl.try_attempt("dev", "a", 3'600'000));
  EXPECT_FALSE(rl.try_attempt("dev", "a", 3'600'000));
}

TEST(RateLimiter, AddressWindows) {
  RateLimiter rl(RateLimitConfig{.free_failures = 1000});  // 6 a minute, 30 an hour
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(rl.try_attempt("t" + std::to_string(i), "addr", i * 1000));
  EXPECT_FALSE(rl.try_attempt("fresh", "addr", 6000));
  EXPECT_TRUE(rl.try_attempt("fresh", "other", 6000));
  EXPECT_TRUE(rl.try_attempt("fresh", "addr", 60'000)) << "the first failure left the minute";
  rl.succeeded("t0", "other-addr");
  EXPECT_FALSE(rl.try_attempt("fresh2", "addr", 30'000)) << "a success elsewhere clears nothing";
}

TEST(RateLimiter, PruneKeepsWhatStillLimits) {
  RateLimiter rl(RateLimitConfig{.free_failures = 1000});
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(rl.try_attempt("dev", "addr", 0));
  ASSERT_TRUE(rl.try_attempt("old", "old-addr", 0));
  rl.prune(30'000);
  EXPECT_FALSE(rl.try_attempt("x", "addr", 30'000));
  rl.prune(3'600'000 + 300'000);
  EXPECT_EQ(rl.size(), 0u);
}

TEST(SlidingBudget, CountsAndBytesOverWindows) {
  SlidingBudget count({{60'000, 3}, {3'600'000, 5}});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(count.try_add("a", 0));
  EXPECT_FALSE(count.try_add("a", 59'999)) << "3 a minute";
  EXPECT_TRUE(count.try_add("b", 0)) << "per key";
  EXPECT_TRUE(count.try_add("a", 60'000));
  EXPECT_TRUE(count.try_add("a", 60'000));
  EXPECT_FALSE(count.try_add("a", 120'000)) << "5 an hour";
  EXPECT_TRUE(count.try_add("a", 3'600'000));

  SlidingBudget bytes({{86'400'000, 100}});
  EXPECT_FALSE(bytes.fits("a", 0, 101));
  EXPECT_TRUE(bytes.try_add("a", 0, 60));
  EXPECT_FALSE(bytes.try_add("a", 1, 41));
  EXPECT_TRUE(bytes.try_add("a", 1, 40));
  EXPECT_TRUE(bytes.fits("a", 86'400'000, 60));
}

TEST(SlidingBudget, FullTableForgetsTheLeastRecentlyUsedKey) {
  SlidingBudget b({{60'000, 1}}, 2);
  EXPECT_TRUE(b.try_add("old", 0));
  EXPECT_TRUE(b.try_add("busy", 1));
  EXPECT_FALSE(b.try_add("old", 2));  // refused, but used: now the most recent
  EXPECT_TRUE(b.try_add("new", 3));   // forgets "busy"
  EXPECT_EQ(b.size(), 2u);
  EXPECT_FALSE(b.try_add("old", 4));
  EXPECT_TRUE(b.try_add("busy", 5));
  b.prune(70'000);
  EXPECT_EQ(b.size(), 0u);
}

}  // namespace
}  // namespace zarvo::server
