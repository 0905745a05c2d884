/*
 * Checks four functions that read or rewrite SDP text: picking the H.264 payload number, giving
 * bundled sections one set of ICE credentials, accepting or refusing an offer's video, and
 * labelling the screen track in an answer. The first and third run over tables of named cases. The
 * two rewriters are compared with the whole expected text, so a changed line order or line ending
 * fails as well. The tests share one constant offer and derive variants from copies of it, so they
 * can run in any order.
 */
#include "share/sdp.h"

#include <gtest/gtest.h>

namespace zarvo::share {
namespace {

// `name` becomes part of the test's name, so it must be unique in its table and hold just letters,
// digits and underscores.
struct PtCase {
  const char* name;
  std::string sdp;
  int expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PtCase; a failure then shows the case's name instead of the struct's bytes.
void PrintTo(const PtCase& c, std::ostream* os) { *os << c.name; }

class PayloadType : public ::testing::TestWithParam<PtCase> {};

// 102 is the result when no line matches, as for an empty text. The codec name matches in either
// case but the `a=rtpmap:` prefix does not. 300 does not fit in 8 bits, so that line is passed
// over and the search goes on to 98.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadType,
    ::testing::Values(
        PtCase{"vp8_then_h264", "v=0\na=rtpmap:96 VP8/90000\na=rtpmap:102 H264/90000\n", 102},
        PtCase{"lower_case", "a=rtpmap:127 h264/90000\n", 127},
        PtCase{"not_8_bit_then_valid", "a=rtpmap:300 H264/90000\na=rtpmap:98 H264/90000\n", 98},
        PtCase{"no_h264", "a=rtpmap:96 VP8/90000\n", 102},
        PtCase{"capital_prefix_ignored", "A=RTPMAP:97 H264/90000\n", 102},
        PtCase{"crlf_lines", "v=0\r\na=rtpmap:109 H264/90000\r\n", 109},
        PtCase{"first_match_wins", "a=rtpmap:100 H264/90000\na=rtpmap:101 H264/90000", 100},
        PtCase{"empty", "", 102}, PtCase{"prefix_only", "a=rtpmap:", 102},
        PtCase{"word_not_number", "a=rtpmap:x1 H264/90000\n", 102}),
    [](const auto& info) { return info.param.name; });

TEST_P(PayloadType, FromAnswer) {
  EXPECT_EQ(payload_type_from_sdp(GetParam().sdp), GetParam().expected);
}

// An offer as aiortc writes it: each bundled section with ICE credentials of its own.
const std::string kAiortcOffer =
    "v=0\r\n"
    "o=- 4006384063 4006384063 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1\r\n"
    "m=video 42232 UDP/TLS/RTP/SAVPF 97 99 101\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "a=recvonly\r\n"
    "a=mid:0\r\n"
    "a=msid:9fcbb8c9 323d282b\r\n"
    "a=rtpmap:97 VP8/90000\r\n"
    "a=rtpmap:99 H264/90000\r\n"
    "a=fmtp:99 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
    "a=rtpmap:101 H264/90000\r\n"
    "a=fmtp:101 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
    "a=candidate:1 1 udp 2130706431 127.0.0.1 42232 typ host\r\n"
    "a=ice-ufrag:1Ouh\r\n"
    "a=ice-pwd:ywl8JZQIjOnQjlYUIJSHCX\r\n"
    "a=setup:actpass\r\n"
    "m=application 60357 DTLS/SCTP 5000\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "a=mid:1\r\n"
    "a=sctpmap:5000 webrtc-datachannel 65535\r\n"
    "a=ice-ufrag:tuzU\r\n"
    "a=ice-pwd:K0MmUggVrvLfVsYavGeHIm\r\n"
    "a=setup:actpass\r\n";

// Changes the first occurrence in a copy, so the shared offer stays intact.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value. The `if`
  // below is therefore still needed: replacing at npos would throw.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(BundleCredentials, EverySectionGetsTheFirstOnes) {
  std::string fixed = unify_bundle_credentials(kAiortcOffer);
  // Section 0 keeps its own credentials; the user fragment and password of section 1 both change,
  // since ICE uses them as a pair.
  std::string expected =
      replaced(replaced(kAiortcOffer, "a=ice-ufrag:tuzU", "a=ice-ufrag:1Ouh"),
               "a=ice-pwd:K0MmUggVrvLfVsYavGeHIm", "a=ice-pwd:ywl8JZQIjOnQjlYUIJSHCX");
  EXPECT_EQ(fixed, expected);
}

TEST(BundleCredentials, TheBundleOrderNamesTheFirstSection) {
  // The group lists mid 1 first: its credentials are the transport's.
  std::string offer = replaced(kAiortcOffer, "a=group:BUNDLE 0 1", "a=group:BUNDLE 1 0");
  std::string fixed = unify_bundle_credentials(offer);
  // The source is chosen by the group line, not by position in the text: section 1 stands second,
  // yet its tuzU replaces 1Ouh in section 0.
  EXPECT_EQ(fixed,
            replaced(replaced(offer, "a=ice-ufrag:1Ouh", "a=ice-ufrag:tuzU"),
                     "a=ice-pwd:ywl8JZQIjOnQjlYUIJSHCX", "a=ice-pwd:K0MmUggVrvLfVsYavGeHIm"));
}

TEST(BundleCredentials, OffersWithoutABundleOrWithSharedOnesStayAsTheyAre) {
  const std::string no_bundle = replaced(kAiortcOffer, "a=group:BUNDLE 0 1\r\n", "");
  // Output of the function itself, so the loop also proves that a second pass changes nothing.
  const std::string shared = unify_bundle_credentials(kAiortcOffer);
  // Has a bundle but no credentials to share, and bare LF endings that must not turn into CRLF.
  const std::string lf_only = "v=0\na=group:BUNDLE 0\nm=video 9 RTP/AVP 96\na=mid:0\n";
  for (const std::string& offer : {no_bundle, shared, lf_only, std::string()}) {
    EXPECT_EQ(unify_bundle_credentials(offer), offer);
  }
}

struct VideoCase {
  const char* name;
  std::string offer;
  // Also true when there is no video to send: no video section, or one rejected with port 0.
  bool sendable;
};

void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class OfferVideo : public ::testing::TestWithParam<VideoCase> {};

// A live video section needs H.264 and packetization-mode=1 on the same payload number. In
// mode1_on_another_payload, 97 has the mode but is VP8, while 99 is H.264 in mode 0, so it is
// refused. Without an fmtp line, H.264 defaults to mode 0, hence the refusal there too.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferVideo,
    ::testing::Values(
        VideoCase{"h264_mode1", kAiortcOffer, true},
        VideoCase{"files_only", "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
                  true},
        VideoCase{"video_rejected", "v=0\r\nm=video 0 RTP/SAVPF 97\r\na=rtpmap:97 VP8/90000\r\n",
                  true},
        VideoCase{"h264_mode0_only",
                  "v=0\r\nm=video 9 RTP/SAVPF 99\r\na=rtpmap:99 H264/90000\r\n"
                  "a=fmtp:99 packetization-mode=0;profile-level-id=42e01f\r\n",
                  false},
        VideoCase{"h264_without_fmtp",
                  "v=0\r\nm=video 9 RTP/SAVPF 99\r\na=rtpmap:99 H264/90000\r\n", false},
        VideoCase{"vp8_only", "v=0\r\nm=video 9 RTP/SAVPF 97\r\na=rtpmap:97 VP8/90000\r\n", false},
        VideoCase{"mode1_on_another_payload",
                  "v=0\r\nm=video 9 RTP/SAVPF 97 99\r\na=rtpmap:97 VP8/90000\r\n"
                  "a=fmtp:97 packetization-mode=1\r\na=rtpmap:99 H264/90000\r\n"
                  "a=fmtp:99 packetization-mode=0\r\n",
                  false},
        VideoCase{"mode1_spaced_and_capital",
                  "v=0\nm=video 9 RTP/SAVPF 99\na=rtpmap:99 h264/90000\n"
                  "a=fmtp:99 profile-level-id=42e01f; Packetization-Mode=1\n",
                  true}),
    [](const auto& info) { return info.param.name; });

TEST_P(OfferVideo, SendableOrRefusedWithAReason) {
  auto r = check_offer_video(GetParam().offer);
  EXPECT_EQ(r.ok(), GetParam().sendable);
  if (!r) {
    // The reason has to name the codec, so that whoever reads it learns what the offer lacks.
    EXPECT_NE(r.error().text.find("H.264"), std::string::npos) << r.error().text;
  }
}

TEST(ScreenTrack, TheVideoSectionCarriesTheStreamTrackAndRate) {
  const std::string answer =
      "v=0\r\n"
      "a=group:BUNDLE video0 application1\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 101\r\n"
      "a=mid:video0\r\n"
      "a=sendonly\r\n"
      "a=rtpmap:101 H264/90000\r\n"
      "a=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=ssrc:42424242 msid:user123 webrtctransceiver0\r\n"
      "a=ssrc:42424242 cname:abc\r\n"
      "a=msid:user123 webrtctransceiver0\r\n"
      "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "a=mid:application1\r\n";
  // Both msid forms, the one on the ssrc line and the section's own, get the same stream and track
  // names; the ssrc number and cname stay. The frame rate goes at the end of the video section,
  // before the next m= line, because an attribute belongs to the section it stands in.
  const std::string expected =
      "v=0\r\n"
      "a=group:BUNDLE video0 application1\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 101\r\n"
      "a=mid:video0\r\n"
      "a=sendonly\r\n"
      "a=rtpmap:101 H264/90000\r\n"
      "a=fmtp:101 packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=ssrc:42424242 msid:zarvo screen\r\n"
      "a=ssrc:42424242 cname:abc\r\n"
      "a=msid:zarvo screen\r\n"
      "a=framerate:30\r\n"
      "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "a=mid:application1\r\n";
  EXPECT_EQ(describe_screen_track(answer), expected);
  // Applied twice, nothing doubles.
  EXPECT_EQ(describe_screen_track(expected), expected);
}

TEST(ScreenTrack, AnswersWithoutVideoStayAsTheyAre) {
  // With no video section there is nowhere to put a frame rate, so not even that line may be
  // added.
  const std::string files_only =
      "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
      "a=mid:0\r\n";
  EXPECT_EQ(describe_screen_track(files_only), files_only);
}

}  // namespace
}  // namespace zarvo::share
