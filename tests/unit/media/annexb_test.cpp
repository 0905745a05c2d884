// Length-prefixed -> Annex B rewriting of hardware encoder output.
#include <gtest/gtest.h>

#include "encode/annexb.h"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Case {
  const char* name;
  Bytes input;
  bool key;
  Bytes expected;
};

const Bytes kParams = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};

class AnnexB : public ::testing::TestWithParam<Case> {};

TEST_P(AnnexB, Rewrites) {
  const Case& c = GetParam();
  EXPECT_EQ(annexb_from_length_prefixed(c.input, c.key, kParams), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnexB,
    ::testing::Values(
        Case{"two_units",
             {0, 0, 0, 2, 0x41, 0xaa, 0, 0, 0, 1, 0x41},
             false,
             {0, 0, 0, 1, 0x41, 0xaa, 0, 0, 0, 1, 0x41}},
        Case{"key_frame_gets_parameter_sets",
             {0, 0, 0, 2, 0x65, 0x88},
             true,
             {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}},
        Case{"truncated_unit_drops_the_rest",
             {0, 0, 0, 1, 0x41, 0, 0, 0, 9, 0x41, 0x01, 0, 0, 0, 1, 0x41},
             false,
             {0, 0, 0, 1, 0x41}},
        Case{"zero_length_unit_is_a_bare_start_code", {0, 0, 0, 0}, false, {0, 0, 0, 1}},
        Case{"shorter_than_a_length_gives_nothing", {0, 0, 1}, false, {}},
        Case{"key_frame_with_no_units_is_parameter_sets_alone", {0, 0}, true, kParams},
        Case{"huge_length_is_truncation_not_overflow", {0xff, 0xff, 0xff, 0xff, 0x41}, false, {}},
        Case{"tail_after_last_unit_ignored", {0, 0, 0, 1, 0x41, 0, 0}, false, {0, 0, 0, 1, 0x41}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnnexBParameterSets, StartCodesBeforeSpsAndPps) {
  Bytes sps{0x67, 1, 2}, pps{0x68, 3};
  EXPECT_EQ(annexb_parameter_sets(sps, pps), (Bytes{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
  EXPECT_TRUE(annexb_from_length_prefixed({}, true, {}).empty());
}

}  // namespace
}  // namespace zarvo
