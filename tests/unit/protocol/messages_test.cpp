#include "protocol/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "protocol/file_name.h"
#include "protocol/json_io.h"

namespace zarvo::protocol {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// ---- Builders ----

struct TextCase {
  const char* name;
  std::string got;
  std::string want;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class Builders : public ::testing::TestWithParam<TextCase> {};

TEST_P(Builders, WriteTheExactText) { EXPECT_EQ(GetParam().got, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Builders,
    ::testing::Values(
        TextCase{"ping_whole", ping_text(1), R"({"t":"p","ts":1})"},
        TextCase{"ping_fraction", ping_text(1.5), R"({"t":"p","ts":1.5})"},
        TextCase{"ping_clock", ping_text(1702000000123.456), R"({"t":"p","ts":1702000000123.456})"},
        TextCase{"ping_tiny_has_no_exponent", ping_text(1e-7), R"({"t":"p","ts":0.0000001})"},
        TextCase{"key_frame", std::string(kKeyFrameRequestText), R"({"t":"kf"})"},
        TextCase{"long_term_confirmed", long_term_confirmed_text(3, 62),
                 R"({"a":"ok","fn":62,"idr":3,"t":"ltr"})"},
        TextCase{"long_term_lost", long_term_lost_text(3, -1, 7),
                 R"({"a":"lost","idr":3,"last":-1,"new":7,"t":"ltr"})"},
        TextCase{"file_accepted", std::string(kFileAcceptedText), R"({"t":"fx","a":"ok"})"},
        TextCase{"file_end", std::string(kFileEndText), R"({"t":"fx","a":"end"})"},
        TextCase{"offer_in_name_order", file_offer_text("报告 \"1\".pdf", 1000),
                 R"({"a":"offer","name":"报告 \"1\".pdf","size":1000,"t":"fx"})"},
        TextCase{"offer_largest_size", file_offer_text("a", 18446744073709551615ull),
                 R"({"a":"offer","name":"a","size":18446744073709551615,"t":"fx"})"},
        TextCase{"offer_invalid_utf8_name_replaced", file_offer_text("a\xFF", 0),
                 R"({"a":"offer","name":"a)" + R + R"(","size":0,"t":"fx"})"},
        TextCase{"controller_acceptance_sorted", file_accepted_sorted_text(),
                 R"({"a":"ok","t":"fx"})"},
        TextCase{"file_error", file_error_text("无法保存 \"x\""),
                 R"({"t":"fx","a":"err","e":"无法保存 \"x\""})"},
        TextCase{"clip_escapes", clip_text("a\"b\\c\n\x01"),
                 R"({"t":"clip","text":"a\"b\\c\n\u0001"})"},
        TextCase{"host_done_sorted", host_file_done_text("/home/u/Downloads/zarvo-a\"b"),
                 R"({"a":"done","path":"/home/u/Downloads/zarvo-a\"b","t":"fx"})"},
        TextCase{"host_done_invalid_utf8_path", host_file_done_text("/h\xC3/x"),
                 R"({"a":"done","path":"/h)" + R + R"(/x","t":"fx"})"},
        TextCase{"controller_done_template", controller_file_done_text("C:\\x\t\"y\""),
                 R"({"t":"fx","a":"done","path":"C:\\x\t\"y\""})"},
        TextCase{"mouse_move", mouse_text(Mouse{0.5, 1, "move", 0}),
                 R"({"t":"m","x":0.5,"y":1.0,"a":"move","b":0})"},
        TextCase{"mouse_down_tiny", mouse_text(Mouse{1e-5, 0, "down", 2}),
                 R"({"t":"m","x":1e-05,"y":0.0,"a":"down","b":2})"},
        TextCase{"scroll_negated_zero", scroll_text(Scroll{-0.0, -3}),
                 R"({"t":"s","dx":-0.0,"dy":-3.0})"},
        TextCase{"key", key_text(MacKey{53, true, 0x100000}),
                 R"({"t":"mk","kc":53,"down":true,"f":1048576})"},
        TextCase{"key_up", key_text(MacKey{65535, false, 0}),
                 R"({"t":"mk","kc":65535,"down":false,"f":0})"},
        TextCase{"quality", quality_text(1920), R"({"t":"quality","w":1920})"}),
    [](const auto& info) { return info.param.name; });

// What one side writes, the other reads back unchanged.
TEST(Builders, ShellTextsReadBackAsTheSameEvent) {
  const ControlEvent events[] = {Mouse{0.123456789, 0.987654321, "up", 1},
                                 Mouse{0, 1, "移动", 255},
                                 Scroll{-0.0, 1e-300},
                                 MacKey{0, false, 0xFFFFFFFFFFFFFFFFull},
                                 Quality{0},
                                 Quality{5120},
                                 Ping{1702000000123.456},
                                 Clip{"多行\n\"引号\"\\"}};
  for (const ControlEvent& e : events) {
    std::string text;
    if (auto* m = std::get_if<Mouse>(&e)) text = mouse_text(*m);
    if (auto* s = std::get_if<Scroll>(&e)) text = scroll_text(*s);
    if (auto* k = std::get_if<MacKey>(&e)) text = key_text(*k);
    if (auto* q = std::get_if<Quality>(&e)) text = quality_text(q->width);
    if (auto* p = std::get_if<Ping>(&e)) text = ping_text(p->ts);
    if (auto* c = std::get_if<Clip>(&e)) text = clip_text(c->text);
    EXPECT_EQ(parse_event(text), std::optional<ControlEvent>(e)) << text;
  }
}

// ---- Offered file names ----

struct NameCase {
  const char* name;
  std::string in;
  std::string want;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ReduceFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(ReduceFileName, KeepsOnlyTheFinalComponent) {
  EXPECT_EQ(reduce_file_name(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReduceFileName,
    ::testing::Values(
        NameCase{"plain", "report.pdf", "report.pdf"}, NameCase{"chinese", "报告.pdf", "报告.pdf"},
        NameCase{"directory_parts", "a/b/c.txt", "c.txt"}, NameCase{"climbing_out", "../x", "x"},
        NameCase{"absolute", "/etc/passwd", "passwd"}, NameCase{"trailing_slash", "dir/", "dir"},
        NameCase{"trailing_dot", "a/.", "a"}, NameCase{"repeated_slashes", "a//b", "b"},
        NameCase{"empty", "", "file"}, NameCase{"dot", ".", "file"},
        NameCase{"dot_dot", "..", "file"}, NameCase{"ends_in_dot_dot", "a/..", "file"},
        NameCase{"only_slashes", "///", "file"}, NameCase{"hidden_file_kept", ".bashrc", ".bashrc"},
        NameCase{"three_dots_is_a_name", "...", "..."},
        NameCase{"backslash_is_a_name_character", "..\\x", "..\\x"},
        NameCase{"nul_replaced", std::string("a\0/b", 4), "b"},
        NameCase{"nul_in_final_component", std::string("x\0y", 3), "x" + R + "y"}),
    [](const auto& info) { return info.param.name; });

// ---- Host dispatch ----

struct HostCase {
  const char* name;
  std::string text;
  HostText want;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class ClassifyHostText : public ::testing::TestWithParam<HostCase> {};

TEST_P(ClassifyHostText, FollowsTheFixedOrder) {
  EXPECT_EQ(classify_host_text(GetParam().text), GetParam().want) << GetParam().text;
}

HostText file(FileMessage m) { return HostText(std::move(m)); }
HostText event(ControlEvent e) { return HostText(std::move(e)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyHostText,
    ::testing::Values(
        HostCase{"offer", R"({"a":"offer","name":"a.txt","size":1000,"t":"fx"})",
                 file(FileOffer{"a.txt", 1000})},
        HostCase{"offer_without_name", R"({"t":"fx","a":"offer","size":5})",
                 file(FileOffer{"file", 5})},
        HostCase{"offer_name_not_string", R"({"t":"fx","a":"offer","name":7,"size":5})",
                 file(FileOffer{"file", 5})},
        HostCase{"offer_name_reduced",
                 R"({"t":"fx","a":"offer","name":"../../.ssh/authorized_keys"})",
                 file(FileOffer{"authorized_keys", 0})},
        HostCase{"offer_name_dot_dot", R"({"t":"fx","a":"offer","name":"..","size":1})",
                 file(FileOffer{"file", 1})},
        HostCase{"offer_size_negative", R"({"t":"fx","a":"offer","name":"a","size":-1})",
                 file(FileOffer{"a", 0})},
        HostCase{"offer_size_fraction", R"({"t":"fx","a":"offer","name":"a","size":10.5})",
                 file(FileOffer{"a", 0})},
        HostCase{"offer_size_string", R"({"t":"fx","a":"offer","name":"a","size":"10"})",
                 file(FileOffer{"a", 0})},
        HostCase{"offer_size_beyond_64_bits", R"({"t":"fx","a":"offer","name":"a","size":1e30})",
                 file(FileOffer{"a", 0})},
        HostCase{"offer_invalid_utf8_name", "{\"t\":\"fx\",\"a\":\"offer\",\"name\":\"x\xFF\"}",
                 file(FileOffer{"x" + R, 0})},
        HostCase{"end", R"({"t":"fx","a":"end"})", file(FileEnd{})},
        HostCase{"end_with_extra_members", R"({"a":"end","t":"fx","n":1})", file(FileEnd{})},
        HostCase{"action_not_string", R"({"t":"fx","a":1})", file(FileOther{})},
        HostCase{"action_missing", R"({"t":"fx"})", file(FileOther{})},
        HostCase{"unknown_action", R"({"t":"fx","a":"pause"})", file(FileOther{})},
        HostCase{"key_frame", R"({"t":"kf"})", HostText(KeyFrameRequest{})},
        HostCase{"key_frame_with_white_space", " {\"t\":\"kf\"}\n", HostText(KeyFrameRequest{})},
        HostCase{"long_term_confirmed", long_term_confirmed_text(3, 62),
                 HostText(LongTermConfirmed{3, 62})},
        HostCase{"long_term_lost", long_term_lost_text(65535, 69, 72),
                 HostText(LongTermLost{65535, 69, 72})},
        HostCase{"long_term_lost_nothing_intact", long_term_lost_text(0, -1, -1),
                 HostText(LongTermLost{0, -1, -1})},
        HostCase{"long_term_frame_num_negative", R"({"t":"ltr","a":"ok","idr":1,"fn":-1})",
                 HostText(Ignored{})},
        HostCase{"long_term_idr_too_big", R"({"t":"ltr","a":"lost","idr":65536,"last":1,"new":2})",
                 HostText(Ignored{})},
        HostCase{"long_term_unsigned_beyond_signed_range",
                 R"({"t":"ltr","a":"lost","idr":1,"last":18446744073709551615,"new":2})",
                 HostText(Ignored{})},
        HostCase{"long_term_fraction", R"({"t":"ltr","a":"ok","idr":1,"fn":2.5})",
                 HostText(Ignored{})},
        HostCase{"long_term_number_as_string",
                 R"({"t":"ltr","a":"lost","idr":1,"last":"1","new":2})", HostText(Ignored{})},
        HostCase{"long_term_missing_member", R"({"t":"ltr","a":"lost","idr":1,"last":1})",
                 HostText(Ignored{})},
        HostCase{"long_term_unknown_action", R"({"t":"ltr","a":"x","idr":1,"fn":2})",
                 HostText(Ignored{})},
        HostCase{"key_frame_then_garbage", R"({"t":"kf"}x)", HostText(Ignored{})},
        HostCase{"event", R"({"t":"quality","w":100})", event(Quality{100})},
        HostCase{"event_invalid_utf8_replaced", "{\"t\":\"clip\",\"text\":\"a\xFF\"}",
                 event(Clip{"a" + R})},
        HostCase{"event_with_wrong_type", R"({"t":"quality","w":1920.5})", HostText(Ignored{})},
        HostCase{"not_json", "hello", HostText(Ignored{})},
        HostCase{"json_array", R"(["fx"])", HostText(Ignored{})},
        HostCase{"unknown_tag", R"({"t":"x"})", HostText(Ignored{})}),
    [](const auto& info) { return info.param.name; });

// ---- Controller dispatch ----

struct ControllerCase {
  const char* name;
  std::string text;
  ControllerText want;
};

void PrintTo(const ControllerCase& c, std::ostream* os) { *os << c.name; }

class ClassifyControllerText : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(ClassifyControllerText, SortsTheHostsMessages) {
  EXPECT_EQ(classify_controller_text(GetParam().text), GetParam().want) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyControllerText,
    ::testing::Values(
        ControllerCase{"clip_forwarded_unchanged", R"({ "text":"x", "t":"clip" })",
                       ForwardToShell{R"({ "text":"x", "t":"clip" })"}},
        ControllerCase{"clip_without_text_still_forwarded", R"({"t":"clip"})",
                       ForwardToShell{R"({"t":"clip"})"}},
        ControllerCase{"clip_invalid_utf8_replaced", "{\"t\":\"clip\",\"text\":\"\xC3\"}",
                       ForwardToShell{"{\"t\":\"clip\",\"text\":\"" + R + "\"}"}},
        ControllerCase{"done_forwarded", R"({"a":"done","path":"/p","t":"fx"})",
                       ForwardToShell{R"({"a":"done","path":"/p","t":"fx"})"}},
        ControllerCase{"accepted", R"({"t":"fx","a":"ok"})", FileAccepted{}},
        ControllerCase{"offer", R"({"t":"fx","a":"offer","name":"d/x.bin","size":3})",
                       FileOffer{"x.bin", 3}},
        ControllerCase{"error_reply", R"({"t":"fx","a":"err","e":"磁盘已满"})",
                       FileFailed{"磁盘已满"}},
        ControllerCase{"error_reply_without_text", R"({"t":"fx","a":"err"})", FileFailed{""}},
        ControllerCase{"end_ignored", R"({"t":"fx","a":"end"})", Ignored{}},
        ControllerCase{"echo", R"({"t":"p","ts":1702000000123.456})", PingEcho{1702000000123.456}},
        ControllerCase{"echo_integer", R"({"t":"p","ts":17})", PingEcho{17}},
        ControllerCase{"echo_without_ts", R"({"t":"p"})", PingEcho{0}},
        ControllerCase{"echo_ts_string", R"({"t":"p","ts":"1"})", PingEcho{0}},
        ControllerCase{"not_json", "{", Ignored{}},
        ControllerCase{"key_frame_ignored", R"({"t":"kf"})", Ignored{}},
        ControllerCase{"tag_not_string", R"({"t":["clip"]})", Ignored{}}),
    [](const auto& info) { return info.param.name; });

// ---- Round-trip time ----

TEST(RttMicros, ConvertsSafely) {
  struct Case {
    double now, ts;
    std::uint64_t want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1000.5, 1000.0, 500},  // half a millisecond
      {1000.0, 1000.0, 0},
      {1000.0, 1000.25, 0},  // echo from the future
      {1000.0, nan, 0},
      {1000.0, -inf, std::numeric_limits<std::uint64_t>::max()},
      {1000.0, -1e300, std::numeric_limits<std::uint64_t>::max()},
      {1.8446744073709552e16, 0, std::numeric_limits<std::uint64_t>::max()},
      {1702000000123.456, 1702000000100.0, 23456},
  };
  for (const Case& c : cases) EXPECT_EQ(rtt_micros(c.now, c.ts), c.want) << c.now << " " << c.ts;
}

}  // namespace
}  // namespace zarvo::protocol
