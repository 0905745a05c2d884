#include "share/sdp.h"

#include <gtest/gtest.h>

namespace zarvo::share {
namespace {

struct PtCase {
  const char* name;
  std::string sdp;
  int expected;
};

void PrintTo(const PtCase& c, std::ostream* os) { *os << c.name; }

class PayloadType : public ::testing::TestWithParam<PtCase> {};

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
        PtCase{"empty", "", 102},
        PtCase{"prefix_only", "a=rtpmap:", 102},
        PtCase{"word_not_number", "a=rtpmap:x1 H264/90000\n", 102}),
    [](const auto& info) { return info.param.name; });

TEST_P(PayloadType, FromAnswer) {
  EXPECT_EQ(payload_type_from_sdp(GetParam().sdp), GetParam().expected);
}

}  // namespace
}  // namespace zarvo::share
