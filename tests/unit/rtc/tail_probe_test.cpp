// When tail probes are due after the messages of a channel.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "rtc/tail_probe.h"

namespace zarvo::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = TailProbeSchedule::Clock;

TEST(TailProbeSchedule, ProbesFollowTheLastMessageAndStopAfterThree) {
  // Each step: a message sent at `send_ms` (or none, -1), then probes taken while due at `at_ms`;
  // `expect` lists the due times seen, in ms from the start (-1: nothing due).
  struct Step {
    int send_ms;
    int probes;  // probes taken after the send
    std::vector<int> expect;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"nothing_sent", {{-1, 1, {-1}}}},
      {"one_message", {{0, 5, {10, 20, 30, 40, -1}}}},
      {"a_newer_message_starts_them_again", {{0, 2, {10, 20}}, {25, 5, {35, 45, 55, 65, -1}}}},
      {"messages_closer_than_the_spacing", {{0, 0, {}}, {5, 0, {}}, {9, 1, {19}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TailProbeSchedule s;
    const Clock::time_point t0{};
    for (const auto& step : c.steps) {
      if (step.send_ms >= 0) s.sent(t0 + std::chrono::milliseconds(step.send_ms));
      std::vector<int> seen;
      for (int i = 0; i < step.probes; ++i) {
        auto due = s.due();
        seen.push_back(due ? static_cast<int>((*due - t0) / 1ms) : -1);
        s.probed();
      }
      EXPECT_EQ(seen, step.expect);
    }
  }
}

TEST(TailProbeSchedule, StopEndsThemUntilTheNextMessage) {
  TailProbeSchedule s;
  const Clock::time_point t0{};
  s.sent(t0);
  s.stop();
  EXPECT_FALSE(s.due());
  s.sent(t0 + 100ms);
  ASSERT_TRUE(s.due());
  EXPECT_EQ(*s.due(), t0 + 110ms);
}

}  // namespace
}  // namespace zarvo::rtc
