// Which key-frame requests make a new key frame: those that come after the last one could have
// arrived, been repaired and been reported lost; the rest are answered by it.
#include <gtest/gtest.h>

#include "share/key_frame_gate.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using Clock = KeyFrameGate::Clock;

TEST(KeyFrameGate, TheFirstRequestAlwaysMakesOne) {
  KeyFrameGate gate;
  EXPECT_TRUE(gate.wants_new(Clock::now()));
}

struct GateCase {
  const char* what;
  std::size_t bytes;
  std::uint64_t pacing_bps;
  std::chrono::milliseconds rtt;
  std::chrono::milliseconds request_after;
  bool makes_new;
  std::chrono::milliseconds queued = {};
};

TEST(KeyFrameGate, RequestsBeforeTheLastKeyFrameCouldHaveFailedAreAnsweredByIt) {
  const GateCase cases[] = {
      // 200 KB at 11 Mbit/s leaves over 145 ms; with a 40 ms round trip it can be reported lost
      // 145 + 80 + 60 + 30 = 315 ms after it was made.
      {"the controller's repeat while it is being repaired", 200'000, 11'000'000, 40ms, 250ms, false},
      {"a repeat after it could have failed", 200'000, 11'000'000, 40ms, 320ms, true},
      {"a small key frame on the same path", 20'000, 11'000'000, 40ms, 200ms, true},
      {"a long round trip", 20'000, 11'000'000, 150ms, 350ms, false},
      {"no pacing: it leaves at once", 200'000, 0, 40ms, 200ms, true},
      {"a request just after it was made", 20'000, 11'000'000, 0ms, 50ms, false},
      // A link that narrowed: 1 s of the round trip is a queue, which the key frame waits in
      // once (1040 + 40 + 90 after it left), not twice.
      {"behind a queue, still on its way", 20'000, 11'000'000, 1040ms, 1100ms, false, 1000ms},
      {"behind a queue, could have failed", 20'000, 11'000'000, 1040ms, 1200ms, true, 1000ms},
  };
  for (const auto& c : cases) {
    KeyFrameGate gate;
    const auto made = Clock::now();
    gate.on_key_frame(made, c.bytes, c.pacing_bps, c.rtt, c.queued);
    EXPECT_EQ(gate.wants_new(made + c.request_after), c.makes_new) << c.what;
  }
}

TEST(KeyFrameGate, EachKeyFrameStartsItsOwnWait) {
  KeyFrameGate gate;
  const auto t0 = Clock::now();
  gate.on_key_frame(t0, 200'000, 11'000'000, 40ms);
  ASSERT_TRUE(gate.wants_new(t0 + 400ms));
  gate.on_key_frame(t0 + 400ms, 20'000, 11'000'000, 40ms);
  EXPECT_FALSE(gate.wants_new(t0 + 500ms));
  EXPECT_TRUE(gate.wants_new(t0 + 600ms));
}

}  // namespace
}  // namespace zarvo::share
