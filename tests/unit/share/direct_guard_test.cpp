// The direct-LAN endpoint's limits on controllers that have not shown the password, with the
// clock in the test's hand.
#include "share/direct_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using Verdict = DirectGuard::Verdict;
const auto t0 = DirectGuard::Clock::time_point{} + 1000h;

TEST(DirectGuard, UnauthenticatedConnectionsAreBoundedPerAddressAndInTotal) {
  DirectLimits limits;
  limits.unauth_per_address = 2;
  limits.unauth_total = 3;
  DirectGuard g(limits);
  auto a1 = g.admit("10.0.0.1");
  auto a2 = g.admit("10.0.0.1");
  EXPECT_TRUE(a1 && a2);
  EXPECT_FALSE(g.admit("10.0.0.1")) << "third from one address";
  auto b1 = g.admit("10.0.0.2");
  EXPECT_TRUE(b1);
  EXPECT_FALSE(g.admit("10.0.0.3")) << "over the total";
  EXPECT_EQ(g.unauthenticated(), 3u);
  a1.release();                      // shown the password, or gone
  EXPECT_TRUE(g.admit("10.0.0.3"));  // a temporary: its place is given back at once
  {
    auto moved = std::move(a2);
    EXPECT_FALSE(a2);
  }
  EXPECT_EQ(g.unauthenticated(), 1u);
  EXPECT_TRUE(g.admit("10.0.0.1"));
}

// Guesses are reserved before the comparison: however many arrive at once, one address gets
// max_failures of them, and a success takes its own reservation back.
TEST(DirectGuard, GuessesPerAddressWithinTheWindow) {
  DirectGuard g;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.begin_attempt("a", t0), Verdict::go) << i;
  EXPECT_EQ(g.begin_attempt("a", t0), Verdict::address_blocked);
  EXPECT_EQ(g.begin_attempt("a", t0 + 59s), Verdict::address_blocked);
  EXPECT_EQ(g.begin_attempt("a", t0 + 60s), Verdict::go) << "the window has passed";

  DirectGuard h;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(h.begin_attempt("owner", t0), Verdict::go);
    h.succeeded("owner");  // the right password never counts
  }
}

// Many addresses, one guess each: the host pauses after the free failures, the pause doubles
// with each further failure up to the limit, and an accepted password ends it.
TEST(DirectGuard, HostWidePauseGrowsAcrossAddresses) {
  DirectLimits limits;
  limits.free_host_failures = 3;
  limits.max_host_pause = 8s;
  DirectGuard g(limits);
  auto now = t0;
  int next = 0;
  auto guess = [&] { return g.begin_attempt("10.1.0." + std::to_string(next++), now); };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess(), Verdict::go);
  struct {
    std::chrono::seconds pause;
  } steps[] = {{1s}, {2s}, {4s}, {8s}, {8s}};
  for (const auto& s : steps) {
    EXPECT_EQ(guess(), Verdict::go);  // this failure starts the pause
    EXPECT_EQ(guess(), Verdict::host_paused);
    now += s.pause - 1ms;
    EXPECT_EQ(guess(), Verdict::host_paused) << s.pause.count();
    now += 1ms;
  }
  EXPECT_EQ(guess(), Verdict::go);
  g.succeeded("10.1.0.0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(guess(), Verdict::go) << "the count starts again";
}

TEST(DirectGuard, QuietSpellForgetsTheHostWideCount) {
  DirectLimits limits;
  limits.free_host_failures = 2;
  DirectGuard g(limits);
  EXPECT_EQ(g.begin_attempt("x1", t0), Verdict::go);
  EXPECT_EQ(g.begin_attempt("x2", t0), Verdict::go);
  const auto later = t0 + limits.forget_host_failures;
  EXPECT_EQ(g.begin_attempt("x3", later), Verdict::go);
  EXPECT_EQ(g.begin_attempt("x4", later), Verdict::go) << "would pause without the forgetting";
  EXPECT_EQ(g.begin_attempt("x5", later), Verdict::go);
  EXPECT_EQ(g.begin_attempt("x6", later), Verdict::host_paused);
}

// When the records are full, the one used least recently goes, not the alphabetically first: an
// attacker whose address sorts first cannot clear its record by adding new addresses.
TEST(DirectGuard, FullTableEvictsTheLeastRecentlyUsed) {
  DirectLimits limits;
  limits.max_addresses = 3;
  limits.free_host_failures = 1000;
  DirectGuard g(limits);
  auto now = t0;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(g.begin_attempt("10.0.0.1", now), Verdict::go);
  for (const char* other : {"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4"}) {
    now += 1s;
    EXPECT_EQ(g.begin_attempt(other, now), Verdict::go);
    now += 1s;
    EXPECT_EQ(g.begin_attempt("10.0.0.1", now), Verdict::address_blocked) << other;
  }
  EXPECT_EQ(g.tracked_addresses(), 3u);
}

TEST(SameSecret, ComparesWholeSecretsOfAnyLength) {
  struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"s3cret-pw", "s3cret-pw", true},
      {"s3cret-pw", "s3cret-pX", false},
      {"s3cret", "s3cret-pw", false},
      {"", "", true},
      {"", "x", false},
      {std::string("a\0b", 3), "a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace zarvo::share
