// The host pairs the controller's "ctl" channel with its repair channel for tail probes, in
// whichever order the two arrive, and only when the probes are on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "../rtc/loopback_fixture.h"
#include "lib/watch.h"
#include "protocol/messages.h"
#include "share/share_state.h"

namespace zarvo::share {
namespace {

using namespace std::chrono_literals;
using rtc::testing::LoopbackPair;
using rtc::testing::Recorder;

// Each case builds a fresh loopback pair, opens the repair channel from the controller's side and
// hands the host's two channel ends to a new share state in the order under test. The controller
// then gets one text message on ctl, and a recorder on its end of the repair channel collects what
// the host sends there. The recorder and its handler are in place before the share state exists,
// so no probe can slip by unrecorded.
TEST(TailProbePairing, HostCtlProbesOnTheRepairChannelInEitherOrder) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (the injector)";
  struct Case {
    const char* name;
    bool repair_first;
    bool probes;
    std::size_t expected;
  } cases[] = {
      {"ctl_then_repair", false, true, 4},
      {"repair_then_ctl", true, true, 4},
      {"probes_off", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPair p;
    p.start();
    auto host_ctl = p.host_dc();
    ASSERT_TRUE(host_ctl);
    auto ltr = p.ctl->create_unreliable_data_channel(std::string(protocol::kRepairChannelLabel));
    ASSERT_TRUE(ltr) << ltr.error().text;
    ASSERT_TRUE(p.host_channels.wait_count(2));
    // ctl was opened first, so the second and last channel the host recorded is the repair
    // channel.
    auto host_ltr = p.host_channels.snapshot().back();
    Recorder<std::string> at_controller;
    rtc::DcEvents events;
    events.on_message = [&](rtc::DcMessage m) { at_controller.push(std::string(m.text())); };
    (*ltr)->set_events(std::move(events));

    auto [over_tx, over_rx] = make_watch(false);
    auto st = make_share_state(1280, over_tx, "");
    ASSERT_TRUE(st) << st.error().text;
    if (c.repair_first) {
      st.value()->set_repair_channel(host_ltr, c.probes);
      st.value()->set_channel(host_ctl);
    } else {
      st.value()->set_channel(host_ctl);
      st.value()->set_repair_channel(host_ltr, c.probes);
    }
    // Gives the host's end up to 50 x 20 ms = 1 s to open before the message that sets off the
    // probes.
    for (int i = 0; i < 50 && !host_ltr->is_open(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(host_ctl->send_text_blocking(R"({"t":"p","ts":1})"));
    if (c.expected > 0) {
      ASSERT_TRUE(at_controller.wait_count(c.expected));
    }
    // Leaves time for a surplus probe, so a fifth one fails the count; with probes off this pause
    // is the only wait.
    std::this_thread::sleep_for(300ms);
    auto got = at_controller.snapshot();
    EXPECT_EQ(got.size(), c.expected);
    for (const auto& text : got) EXPECT_EQ(text, protocol::kTailProbeText);
  }
}

}  // namespace
}  // namespace zarvo::share
