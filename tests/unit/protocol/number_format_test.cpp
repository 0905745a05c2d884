#include "protocol/number_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace zarvo::protocol {
namespace {

struct NumberCase {
  const char* name;
  double in;
  const char* decimal;   // shortest_decimal
  const char* fraction;  // shortest_fraction
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberForms : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberForms, WriteTheExpectedText) {
  EXPECT_EQ(shortest_decimal(GetParam().in), GetParam().decimal);
  EXPECT_EQ(shortest_fraction(GetParam().in), GetParam().fraction);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberForms,
    ::testing::Values(
        NumberCase{"one", 1.0, "1", "1.0"}, NumberCase{"one_and_half", 1.5, "1.5", "1.5"},
        NumberCase{"zero", 0.0, "0", "0.0"}, NumberCase{"negative_zero", -0.0, "-0", "-0.0"},
        NumberCase{"half", 0.5, "0.5", "0.5"}, NumberCase{"tenth", 0.1, "0.1", "0.1"},
        NumberCase{"sum_not_a_tenth", 0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        NumberCase{"negative", -2.25, "-2.25", "-2.25"},
        NumberCase{"ten_thousandth_is_still_decimal", 1e-4, "0.0001", "0.0001"},
        NumberCase{"below_1e_4_uses_exponent", 1e-5, "0.00001", "1e-05"},
        NumberCase{"exponent_with_fraction_digits", -1.5e-7, "-0.00000015", "-1.5e-07"},
        NumberCase{"large_whole_numbers_pad_the_shortest_digits", 1e23, "100000000000000000000000",
                   "1e+23"},
        NumberCase{"epoch_milliseconds", 1702000000123.456, "1702000000123.456",
                   "1702000000123.456"},
        NumberCase{"two_to_53_is_decimal", 9007199254740992.0, "9007199254740992",
                   "9007199254740992.0"},
        NumberCase{"above_two_to_53_uses_exponent", 1e16, "10000000000000000", "1e+16"},
        NumberCase{"two_to_64", 18446744073709551616.0, "18446744073709552000",
                   "1.8446744073709552e+19"},
        NumberCase{"nan_has_no_json_form", std::numeric_limits<double>::quiet_NaN(), "null",
                   "null"},
        NumberCase{"infinity_has_no_json_form", -std::numeric_limits<double>::infinity(), "null",
                   "null"}),
    [](const auto& info) { return info.param.name; });

TEST(NumberForms, ExtremesAreWrittenWhole) {
  EXPECT_EQ(shortest_decimal(std::numeric_limits<double>::max()),
            "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(shortest_decimal(-1e100), "-1" + std::string(100, '0'));
  const std::string tiny = shortest_decimal(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny, "0." + std::string(323, '0') + "5");
  EXPECT_EQ(shortest_fraction(std::numeric_limits<double>::denorm_min()), "5e-324");
  EXPECT_EQ(shortest_fraction(std::numeric_limits<double>::max()), "1.7976931348623157e+308");
  EXPECT_EQ(shortest_decimal(1e-100), "0." + std::string(99, '0') + "1");
  EXPECT_EQ(shortest_fraction(1e-100), "1e-100");
}

// Both forms must give back exactly the double they were made from, for any finite double.
TEST(NumberForms, EveryFiniteDoubleReadsBackExactly) {
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 100000; ++i) {
    // Random bit patterns cover every exponent; every fourth value is a "usual" magnitude.
    double v = std::bit_cast<double>(rng());
    if (i % 4 == 0) v = std::ldexp(static_cast<double>(rng() >> 11), -53) * 2000.0 - 1000.0;
    if (!std::isfinite(v)) continue;
    const std::string d = shortest_decimal(v);
    const std::string f = shortest_fraction(v);
    ASSERT_EQ(d.find_first_of("eE"), std::string::npos) << d;
    ASSERT_NE(f.find_first_of(".e"), std::string::npos) << f;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(d.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(v))
        << d;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(std::strtod(f.c_str(), nullptr)),
              std::bit_cast<std::uint64_t>(v))
        << f;
  }
}

}  // namespace
}  // namespace zarvo::protocol
