/*
 * Checks parse_event, which turns a JSON text into an optional ControlEvent, and
 * applied_key_flags, which masks keyboard flags. The parser's cases are tables: an EventCase pairs
 * a text with the event it must give, and one parameterised test body compares the two. The tables
 * are grouped by message kind, with a last one for JSON framing. Two plain tests follow, for very
 * deep or long texts and for the flag mask, which the parser itself does not apply.
 */
#include "protocol/control_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zarvo::protocol {
namespace {

struct EventCase {
  // Becomes the test's name suffix, so it must be unique within its table and hold only letters,
  // digits and underscores.
  const char* name;
  // A std::string rather than a C string, so that a text can carry a real NUL byte, as
  // trailing_nul does.
  std::string text;
  std::optional<ControlEvent> want;  // nullopt: the text is ignored
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of EventCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ParseEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(ParseEvent, ReadsExactlyWhatTheTypeRulesAllow) {
  const EventCase& c = GetParam();
  EXPECT_EQ(parse_event(c.text), c.want) << c.text;
}

// Empty, so it equals the result only when parse_event returned no event at all.
const std::optional<ControlEvent> kIgnored;

// x, y and the action are required and the order of members is free. The button is an integer from
// 0 to 255 that defaults to 0 only when absent: null, 1.5 and even 1.0 drop the whole event. 256
// must be refused, not cut to eight bits, where it would turn into button 0.
INSTANTIATE_TEST_SUITE_P(
    Mouse, ParseEvent,
    ::testing::Values(
        EventCase{"move_with_button", R"({"t":"m","x":0.25,"y":0.5,"a":"move","b":0})",
                  Mouse{0.25, 0.5, "move", 0}},
        EventCase{"button_defaults_to_0", R"({"t":"m","x":0,"y":1,"a":"move"})",
                  Mouse{0, 1, "move", 0}},
        EventCase{"right_button_down", R"({"a":"down","b":2,"t":"m","y":0.1,"x":0.9})",
                  Mouse{0.9, 0.1, "down", 2}},
        EventCase{"integer_coordinates_read_as_numbers", R"({"t":"m","x":1,"y":0,"a":"up","b":1})",
                  Mouse{1, 0, "up", 1}},
        EventCase{"exponent_coordinates", R"({"t":"m","x":1e-05,"y":5E-1,"a":"move"})",
                  Mouse{1e-05, 0.5, "move", 0}},
        EventCase{"any_other_action_is_kept", R"({"t":"m","x":0,"y":0,"a":"drag"})",
                  Mouse{0, 0, "drag", 0}},
        EventCase{"button_255_fits", R"({"t":"m","x":0,"y":0,"a":"down","b":255})",
                  Mouse{0, 0, "down", 255}},
        EventCase{"missing_action", R"({"t":"m","x":0.5,"y":0.5,"b":0})", kIgnored},
        EventCase{"missing_x", R"({"t":"m","y":0.5,"a":"move"})", kIgnored},
        EventCase{"action_not_a_string", R"({"t":"m","x":0,"y":0,"a":1})", kIgnored},
        EventCase{"x_as_string", R"({"t":"m","x":"0.5","y":0.5,"a":"move"})", kIgnored},
        EventCase{"button_256_out_of_range", R"({"t":"m","x":0,"y":0,"a":"down","b":256})",
                  kIgnored},
        EventCase{"button_negative", R"({"t":"m","x":0,"y":0,"a":"down","b":-1})", kIgnored},
        EventCase{"button_fraction", R"({"t":"m","x":0,"y":0,"a":"down","b":1.5})", kIgnored},
        EventCase{"button_whole_fraction_form", R"({"t":"m","x":0,"y":0,"a":"down","b":1.0})",
                  kIgnored},
        EventCase{"button_null", R"({"t":"m","x":0,"y":0,"a":"down","b":null})", kIgnored}),
    [](const auto& info) { return info.param.name; });

// dx is required while a missing dy reads as 0; a dy of the wrong type still drops the event.
// Deltas are doubles, so 18446744073709551616 (2^64), one past the largest 64-bit integer, is
// accepted, but 1e400 exceeds what a double holds.
INSTANTIATE_TEST_SUITE_P(
    Scroll, ParseEvent,
    ::testing::Values(
        EventCase{"both_deltas", R"({"t":"s","dx":-0.0,"dy":3.5})", Scroll{-0.0, 3.5}},
        EventCase{"only_dx_scrolls_horizontally", R"({"t":"s","dx":2})", Scroll{2, 0}},
        EventCase{"without_dx", R"({"t":"s","dy":2})", kIgnored},
        EventCase{"dy_wrong_type", R"({"t":"s","dx":1,"dy":"2"})", kIgnored},
        EventCase{"integer_beyond_2_64_reads_as_double", R"({"t":"s","dx":18446744073709551616})",
                  Scroll{18446744073709551616.0, 0}},
        EventCase{"number_out_of_double_range", R"({"t":"s","dx":1e400})", kIgnored}),
    [](const auto& info) { return info.param.name; });

// Key codes stop at 65535; 70000 cut to 16 bits would become 4464, a different key. Flags keep
// their full 64 bits here, and unlike a scroll delta 2^64 is refused instead of falling back to a
// double.
INSTANTIATE_TEST_SUITE_P(
    Key, ParseEvent,
    ::testing::Values(
        EventCase{"full", R"({"t":"mk","kc":0,"down":true,"f":1179648})", MacKey{0, true, 1179648}},
        EventCase{"flags_default_to_0", R"({"t":"mk","kc":53,"down":false})", MacKey{53, false, 0}},
        EventCase{"largest_key_code", R"({"t":"mk","kc":65535,"down":true})",
                  MacKey{65535, true, 0}},
        EventCase{"key_code_70000_out_of_range", R"({"t":"mk","kc":70000,"down":true})", kIgnored},
        EventCase{"flags_full_64_bits", R"({"t":"mk","kc":1,"down":true,"f":18446744073709551615})",
                  MacKey{1, true, 18446744073709551615ull}},
        EventCase{"flags_beyond_64_bits",
                  R"({"t":"mk","kc":1,"down":true,"f":18446744073709551616})", kIgnored},
        EventCase{"down_as_number", R"({"t":"mk","kc":1,"down":1})", kIgnored},
        EventCase{"missing_down", R"({"t":"mk","kc":1})", kIgnored},
        EventCase{"key_code_fraction", R"({"t":"mk","kc":1.5,"down":true})", kIgnored},
        EventCase{"negative_zero_is_zero", R"({"t":"mk","kc":-0,"down":true})",
                  MacKey{0, true, 0}}),
    [](const auto& info) { return info.param.name; });

// A width must be written as an integer: 1e3 is ignored although its value is whole. The clip with
// an escaped NUL passes length 3 for the expected text, because a plain literal would end at the
// NUL and leave just "a".
INSTANTIATE_TEST_SUITE_P(
    Other, ParseEvent,
    ::testing::Values(
        EventCase{"ping_integer", R"({"t":"p","ts":1})", Ping{1}},
        EventCase{"ping_fraction", R"({"t":"p","ts":1702000000123.456})", Ping{1702000000123.456}},
        EventCase{"ping_without_ts", R"({"t":"p"})", kIgnored},
        EventCase{"clip", R"({"t":"clip","text":"剪贴板 \"x\"\n"})", Clip{"剪贴板 \"x\"\n"}},
        EventCase{"clip_empty_text", R"({"t":"clip","text":""})", Clip{""}},
        EventCase{"clip_escaped_nul_kept", R"({"t":"clip","text":"a\u0000b"})",
                  Clip{std::string("a\0b", 3)}},
        EventCase{"clip_text_not_string", R"({"t":"clip","text":["a"]})", kIgnored},
        EventCase{"quality", R"({"t":"quality","w":1920})", Quality{1920}},
        EventCase{"quality_100_is_read_the_host_clamps", R"({"t":"quality","w":100})",
                  Quality{100}},
        EventCase{"quality_fraction", R"({"t":"quality","w":1920.5})", kIgnored},
        EventCase{"quality_exponent_form", R"({"t":"quality","w":1e3})", kIgnored},
        EventCase{"quality_negative", R"({"t":"quality","w":-1920})", kIgnored},
        EventCase{"quality_huge_integer", R"({"t":"quality","w":99999999999999999999999})",
                  kIgnored},
        EventCase{"unknown_members_ignored", R"({"t":"quality","w":800,"extra":{"a":[1,2]}})",
                  Quality{800}}),
    [](const auto& info) { return info.param.name; });

// One object must fill the text, with only space, tab, CR or LF around it; a vertical tab or a
// trailing NUL byte makes it ignored.
INSTANTIATE_TEST_SUITE_P(
    Framing, ParseEvent,
    ::testing::Values(
        EventCase{"white_space_around", " \t\r\n{\"t\":\"p\",\"ts\":2}\n ", Ping{2}},
        EventCase{"white_space_inside", "{ \"t\" : \"p\" , \"ts\" : 2 }", Ping{2}},
        EventCase{"trailing_character", R"({"t":"p","ts":2}x)", kIgnored},
        EventCase{"two_objects", R"({"t":"p","ts":2}{"t":"p","ts":3})", kIgnored},
        EventCase{"trailing_nul", std::string(R"({"t":"p","ts":2})") + '\0', kIgnored},
        EventCase{"non_json_white_space", "\v{\"t\":\"p\",\"ts\":2}", kIgnored},
        EventCase{"empty", "", kIgnored}, EventCase{"not_json", "hello", kIgnored},
        EventCase{"array", R"([{"t":"p","ts":2}])", kIgnored},
        EventCase{"string", R"("p")", kIgnored}, EventCase{"no_tag", R"({"ts":2})", kIgnored},
        EventCase{"tag_not_string", R"({"t":1,"ts":2})", kIgnored},
        EventCase{"unknown_tag", R"({"t":"zz","ts":2})", kIgnored},
        EventCase{"key_frame_request_is_no_event", R"({"t":"kf"})", kIgnored},
        EventCase{"tag_case_matters", R"({"t":"P","ts":2})", kIgnored},
        EventCase{"invalid_utf8_in_string", "{\"t\":\"clip\",\"text\":\"a\xFF\"}", kIgnored},
        EventCase{"lone_surrogate_escape", R"({"t":"clip","text":"\ud800"})", kIgnored},
        EventCase{"nan_literal", R"({"t":"p","ts":NaN})", kIgnored},
        EventCase{"truncated", R"({"t":"p","ts":)", kIgnored},
        EventCase{"comment", R"({"t":"p",/*x*/"ts":2})", kIgnored}),
    [](const auto& info) { return info.param.name; });

TEST(ParseEventRobustness, DeepNestingAndLongTextsDoNotCrash) {
  // The nesting sits in an unknown member, so the parser has to get past 200000 levels without
  // exhausting the stack and still deliver the ping.
  const std::string deep =
      R"({"t":"p","ts":1,"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_EQ(parse_event(deep), std::optional<ControlEvent>(Ping{1}));
  // The same depth never closed: the text is malformed and must be ignored, not crash.
  EXPECT_EQ(parse_event(std::string(200000, '[')), kIgnored);
  const std::string big(1 << 20, 'x');
  EXPECT_EQ(parse_event(R"({"t":"clip","text":")" + big + "\"}"),
            std::optional<ControlEvent>(Clip{big}));
}

TEST(KeyFlags, OnlyModifierAndNonCoalescedBitsApply) {
  EXPECT_EQ(applied_key_flags(0), 0u);
  EXPECT_EQ(applied_key_flags(0x100000 | 0x20000), 0x120000u);  // Command + Shift
  // With every bit set the result is the mask itself: bits 16 to 23 plus bit 8.
  EXPECT_EQ(applied_key_flags(0xFFFFFFFFFFFFFFFFull), 0xFF0100u);
  EXPECT_EQ(applied_key_flags(0x8 | 0x1000000), 0u);  // device-dependent and high bits dropped
}

}  // namespace
}  // namespace zarvo::protocol
