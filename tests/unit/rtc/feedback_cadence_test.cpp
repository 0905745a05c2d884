// The receiving side's feedback cadence on packets made by hand: which get marked on the way into
// the RTP session, and that every mark put on comes off again on the way out.
#include <gtest/gtest.h>
#include <gst/gst.h>

#include <vector>

#include "rtc/feedback_cadence.h"
#include "rtc/gst_ptr.h"

namespace zarvo::rtc {
namespace {

using namespace std::chrono_literals;
using Clock = FeedbackCadence::Clock;

GstBuffer* packet(std::uint16_t seq, bool marker, std::uint8_t type = 102) {
  std::uint8_t bytes[20] = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | type),
                            static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq),
                            0, 0, 0, 1, 2, 3, 4, 5};
  return gst_buffer_new_memdup(bytes, sizeof bytes);
}

std::uint8_t second_byte(GstBuffer* buf) {
  std::uint8_t b[2] = {};
  gst_buffer_extract(buf, 0, b, 2);
  return b[1];
}

TEST(FeedbackCadence, MarksAPacketAfterTheIntervalWithoutOneAndTakesTheMarkOffAgain) {
  ensure_gst();
  FeedbackCadence c;
  const auto t0 = Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool marker;          // as sent
    bool marked_inside;   // as the session sees it
  };
  // A picture's end starts the clock; a packet is marked only after kInterval (50 ms) without a
  // marked one, and the clock starts again from it; a real end of picture resets it too.
  const std::vector<Step> steps = {
      {0ms, true, true},    {10ms, false, false}, {49ms, false, false}, {51ms, false, true},
      {60ms, false, false}, {90ms, true, true},   {120ms, false, false}, {141ms, false, true},
      {300ms, false, true}, {301ms, false, false},
  };
  std::uint16_t seq = 1000;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    GstBuffer* buf = packet(seq++, s.marker);
    GstBuffer* sent = gst_buffer_ref(buf);  // the sender's view must not change
    c.on_enter(&buf, t0 + s.at);
    EXPECT_EQ((second_byte(buf) & 0x80) != 0, s.marked_inside);
    EXPECT_EQ((second_byte(sent) & 0x80) != 0, s.marker) << "a shared buffer is copied, not changed";
    c.on_leave(&buf);
    EXPECT_EQ(second_byte(buf), second_byte(sent)) << "leaves the session as it came";
    gst_buffer_unref(sent);
    gst_buffer_unref(buf);
  }
}

TEST(FeedbackCadence, LeavesRtcpAndForeignMarksAlone) {
  ensure_gst();
  FeedbackCadence c;
  const auto t0 = Clock::now();
  GstBuffer* first = packet(1, true);
  c.on_enter(&first, t0);
  // RTCP on the same pad (a receiver report: 201 in the second byte).
  GstBuffer* rtcp = packet(2, true, 201 - 128);
  c.on_enter(&rtcp, t0 + 100ms);
  EXPECT_EQ(second_byte(rtcp), 201);
  c.on_leave(&rtcp);
  EXPECT_EQ(second_byte(rtcp), 201);
  // A marked packet this side never marked keeps its mark on the way out.
  GstBuffer* end = packet(3, true);
  c.on_leave(&end);
  EXPECT_NE(second_byte(end) & 0x80, 0);
  for (GstBuffer* b : {first, rtcp, end}) gst_buffer_unref(b);
}

}  // namespace
}  // namespace zarvo::rtc
