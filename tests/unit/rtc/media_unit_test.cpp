// The media path's pure pieces: what an offer brings beyond plain H.264, and the pacer's timing.
#include <gtest/gtest.h>

#include <string>

#include "rtc/pacer.h"
#include "rtc/sdp_media.h"

namespace zarvo::rtc {
namespace {

using namespace std::chrono_literals;

const char* kBrowserLike =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 125 126\r\n"
    "a=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
    "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=rtpmap:102 H264/90000\r\na=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n"
    "a=rtpmap:125 red/90000\r\na=rtpmap:126 ulpfec/90000\r\n";

struct ExtrasCase {
  const char* name;
  std::string sdp;
  std::optional<std::uint8_t> twcc;
  bool rtx, red_fec;
};
class VideoExtrasTable : public ::testing::TestWithParam<ExtrasCase> {};

TEST_P(VideoExtrasTable, ReadsTheFirstVideoSectionOnly) {
  const auto& c = GetParam();
  auto e = video_extras(c.sdp);
  EXPECT_EQ(e.twcc_ext_id, c.twcc);
  EXPECT_EQ(e.rtx, c.rtx);
  EXPECT_EQ(e.red_fec, c.red_fec);
}

INSTANTIATE_TEST_SUITE_P(
    Offers, VideoExtrasTable,
    ::testing::Values(
        ExtrasCase{"browser", kBrowserLike, 5, true, true},
        ExtrasCase{"plain", "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n",
                   std::nullopt, false, false},
        ExtrasCase{"direction_and_case",
                   "v=0\nm=video 9 RTP/SAVPF 102 96\na=extmap:7/sendrecv "
                   "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
                   "a=rtpmap:96 RTX/90000\n",
                   7, true, false},
        ExtrasCase{"red_without_ulpfec",
                   "v=0\r\nm=video 9 RTP/SAVPF 102 125\r\na=rtpmap:125 red/90000\r\n", std::nullopt,
                   false, false},
        ExtrasCase{"id_out_of_range",
                   "v=0\r\nm=video 9 RTP/SAVPF 102\r\na=extmap:15 "
                   "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n",
                   std::nullopt, false, false},
        ExtrasCase{"second_video_ignored",
                   "v=0\r\nm=video 9 RTP/SAVPF 102\r\nm=video 9 RTP/SAVPF 103\r\n"
                   "a=rtpmap:103 rtx/90000\r\n",
                   std::nullopt, false, false},
        ExtrasCase{"no_video", "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
                   std::nullopt, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LongTermFeedbackLine, GoesAtTheEndOfTheFirstVideoSectionOnce) {
  struct Case {
    const char* name;
    std::string sdp, want;
  };
  const std::string line(kLongTermFeedbackLine);
  for (const Case& c : {
           Case{"between_sections",
                "v=0\r\nm=video 9 RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"
                "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n",
                "v=0\r\nm=video 9 RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n" + line +
                    "\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:1\r\n"},
           Case{"last_section_without_final_newline", "v=0\nm=video 9 RTP/SAVPF 102\na=mid:0",
                "v=0\nm=video 9 RTP/SAVPF 102\na=mid:0\n" + line + "\n"},
           Case{"already_there", "v=0\r\nm=video 9 RTP/SAVPF 102\r\n" + line + "\r\n",
                "v=0\r\nm=video 9 RTP/SAVPF 102\r\n" + line + "\r\n"},
           Case{"no_video", "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
                "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string got = with_long_term_feedback(c.sdp);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(video_extras(got).long_term_feedback, got.find("m=video") != std::string::npos);
  }
  // In another section than the first video one, it says nothing.
  EXPECT_FALSE(
      video_extras("v=0\r\nm=audio 9 RTP/SAVPF 0\r\n" + line + "\r\nm=video 9 RTP/SAVPF 102\r\n")
          .long_term_feedback);
  EXPECT_FALSE(video_extras(kBrowserLike).long_term_feedback);
}

TEST(Pacer, NoRateLetsEverythingThrough) {
  Pacer p;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(p.admit(1200, i * 1ns, 0), 0ns);
}

TEST(Pacer, SpacesPacketsAtTheRateAfterABurst) {
  Pacer p;
  p.set_rate(9'600'000);  // 1200 bytes per millisecond
  // The burst allowance (15 ms at this rate) goes at once ...
  std::chrono::nanoseconds now{1'000'000'000};
  int free = 0;
  while (p.admit(1200, now, 0) == 0ns) ++free;
  EXPECT_EQ(free, 15);
  // ... then each packet waits its share: the one just refused owes about a millisecond.
  auto wait = p.admit(1200, now, 0);
  EXPECT_GT(wait, 1500us);  // two packets owed now
  EXPECT_LT(wait, 2500us);
  // After the owed time has passed, one more packet may go.
  now += 3ms;
  EXPECT_EQ(p.admit(1200, now, 0), 0ns);
}

TEST(Pacer, ALongQueueDrainsFasterThanTheRate) {
  Pacer slow, drained;
  slow.set_rate(1'000'000);
  drained.set_rate(1'000'000);
  std::chrono::nanoseconds now{5'000'000'000};
  for (int i = 0; i < 100; ++i) {
    (void)slow.admit(1200, now, 0);
    (void)drained.admit(1200, now, 1'000'000);  // 1 MB queued: 8 s at the nominal rate
  }
  EXPECT_GT(slow.admit(1200, now, 0), 10 * drained.admit(1200, now, 1'000'000));
  // Drained at 1 MB per kMaxQueueDelay: 40 Mbit/s, 0.24 ms a packet.
  EXPECT_LT(drained.admit(1200, now + 1ms, 1'000'000), 10ms);
}

// On a link that just narrowed the receiver asks for every packet the overflowing queue dropped:
// the answers get 40 % of the pacing rate (the target's worth), in bursts of 100 ms at most.
TEST(Pacer, RetransmissionsGetTheirShareOfTheRateAndNoMore) {
  Pacer p;
  p.set_rate(2'500'000);  // a target of 1 Mbit/s: 1 Mbit/s for retransmissions
  std::chrono::nanoseconds now{1'000'000'000};
  std::uint64_t sent = 0;
  for (int i = 0; i < 2000; ++i, now += 1ms) {  // 1200 bytes a millisecond asked for, 2 s
    if (p.admit_retransmission(1200, now)) sent += 1200;
  }
  const double bits_per_second = static_cast<double>(sent) * 8 / 2;
  EXPECT_GT(bits_per_second, 0.9e6);
  EXPECT_LT(bits_per_second, 1.1e6);
  // A quiet second refills at most a burst's worth.
  now += 1s;
  int at_once = 0;
  while (p.admit_retransmission(1200, now)) ++at_once;
  EXPECT_EQ(at_once, 10);  // 100 ms of 1 Mbit/s: 12.5 KB
  Pacer unpaced;  // no rate yet: nothing is held back
  EXPECT_TRUE(unpaced.admit_retransmission(1200, now));
}

}  // namespace
}  // namespace zarvo::rtc
