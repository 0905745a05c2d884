#include "lib/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zarvo {
namespace {

struct Utf8Case {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Lossy : public ::testing::TestWithParam<Utf8Case> {};

const std::string R = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Lossy,
    ::testing::Values(
        Utf8Case{"ascii", "hello", "hello"},
        Utf8Case{"chinese", "被控", "被控"},
        Utf8Case{"four_byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        Utf8Case{"lone_continuation", "a\x80" "b", "a" + R + "b"},
        Utf8Case{"truncated_three_byte", "\xE8\xA2", R},
        Utf8Case{"truncated_then_ascii", "\xE8\xA2z", R + "z"},
        Utf8Case{"overlong_two_byte", "\xC0\xAF", R + R},
        Utf8Case{"surrogate", "\xED\xA0\x80", R + R + R},
        Utf8Case{"above_max", "\xF4\x90\x80\x80", R + R + R + R},
        Utf8Case{"ff_byte", "\xFF", R},
        Utf8Case{"embedded_nul_kept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

TEST_P(Utf8Lossy, ReplacesMaximalInvalidSubparts) {
  EXPECT_EQ(utf8_lossy(GetParam().in), GetParam().out);
}

TEST(CStr, OptionalNullIsEmpty) {
  EXPECT_EQ(cstr_opt(nullptr), "");
  EXPECT_EQ(cstr_opt("x\xFF"), "x" + R);
}

TEST(WriteOut, WritesOnlyWhenTextAndNulFit) {
  char buf[8];
  std::memset(buf, 'z', sizeof buf);
  EXPECT_FALSE(write_out(buf, 5, "12345"));
  EXPECT_EQ(buf[0], 'z');
  EXPECT_TRUE(write_out(buf, 6, "12345"));
  EXPECT_STREQ(buf, "12345");
  EXPECT_FALSE(write_out(nullptr, 6, "1"));
  EXPECT_FALSE(write_out(buf, 0, ""));
  EXPECT_TRUE(write_out(buf, 1, ""));
  EXPECT_STREQ(buf, "");
}

TEST(CallbackText, NulContainingTextBecomesEmpty) {
  EXPECT_EQ(callback_text(std::string("ab\0c", 4)), "");
  EXPECT_EQ(callback_text("abc"), "abc");
}

}  // namespace
}  // namespace zarvo
