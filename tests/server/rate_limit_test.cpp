// The failure limits on their own, with times given directly.
#include "rate_limit.h"

#include <gtest/gtest.h>

namespace zarvo::server {
namespace {

TEST(RateLimiter, DelayDoublesAfterFreeFailuresUpToTheCap) {
  RateLimiter rl(RateLimitConfig{.free_failures = 5,
                                 .max_delay_s = 8,
                                 .forget_after_s = 3600,
                                 .per_minute = 1000,
                                 .per_hour = 1000});
  std::int64_t t = 0;
  for (int i = 0; i < 4; ++i) rl.failure("dev", "a", t);
  EXPECT_TRUE(rl.allowed("dev", "a", t));
  // Expected lock after failures 5, 6, 7, 8, 9: 1, 2, 4, 8, 8 seconds.
  for (std::int64_t delay : {1, 2, 4, 8, 8}) {
    rl.failure("dev", "a", t);
    EXPECT_FALSE(rl.allowed("dev", "b", t + delay * 1000 - 1)) << delay;
    EXPECT_TRUE(rl.allowed("dev", "b", t + delay * 1000)) << delay;
    t += delay * 1000;
  }
  EXPECT_TRUE(rl.allowed("other", "a", 0)) << "other targets are not locked";
}

TEST(RateLimiter, QuietHourForgetsAndSuccessClearsTarget) {
  RateLimiter rl(RateLimitConfig{.per_minute = 1000, .per_hour = 1000});
  for (int i = 0; i < 4; ++i) rl.failure("dev", "a", 0);
  rl.failure("dev", "a", 3'600'000);  // an hour later: counts as the first
  EXPECT_TRUE(rl.allowed("dev", "a", 3'600'000));
  for (int i = 0; i < 5; ++i) rl.failure("dev", "a", 3'600'000);
  EXPECT_FALSE(rl.allowed("dev", "a", 3'600'000));
  rl.success("dev");
  EXPECT_TRUE(rl.allowed("dev", "a", 3'600'000));
}

TEST(RateLimiter, AddressWindows) {
  RateLimiter rl;  // 6 a minute, 30 an hour
  for (int i = 0; i < 6; ++i) rl.failure("t" + std::to_string(i), "addr", i * 1000);
  EXPECT_FALSE(rl.allowed("fresh", "addr", 6000));
  EXPECT_TRUE(rl.allowed("fresh", "other", 6000));
  EXPECT_TRUE(rl.allowed("fresh", "addr", 60'000)) << "the first failure left the minute";
  rl.success("t0");
  EXPECT_FALSE(rl.allowed("fresh", "addr", 30'000)) << "a success clears no address window";
}

TEST(RateLimiter, PruneKeepsWhatStillLimits) {
  RateLimiter rl;
  for (int i = 0; i < 6; ++i) rl.failure("dev", "addr", 0);
  rl.failure("old", "old-addr", 0);
  rl.prune(30'000);
  EXPECT_FALSE(rl.allowed("x", "addr", 30'000));
  rl.prune(3'600'000 + 300'000);
  EXPECT_EQ(rl.size(), 0u);
}

}  // namespace
}  // namespace zarvo::server
