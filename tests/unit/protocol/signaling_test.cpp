#include "protocol/signaling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/json_io.h"
#include "zarvo_deployment.h"

namespace zarvo::protocol {
namespace {

struct TextCase {
  const char* name;
  std::string got;
  std::string want;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class SignalingTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(SignalingTexts, AreWrittenExactly) { EXPECT_EQ(GetParam().got, GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Urls, SignalingTexts,
    ::testing::Values(
        TextCase{"server_url_with_port_gets_ws", server_ws_url("ws://10.0.0.1:9000"),
                 "ws://10.0.0.1:9000/ws"},
        TextCase{"server_url_ending_in_ws_kept", server_ws_url("ws://10.0.0.1:9000/ws"),
                 "ws://10.0.0.1:9000/ws"},
        TextCase{"server_url_with_trailing_slash", server_ws_url("ws://h:9000/"),
                 "ws://h:9000//ws"},
        TextCase{"server_url_wss_unchanged_scheme", server_ws_url("wss://h"), "wss://h/ws"},
        TextCase{"server_url_ending_in_wss_path", server_ws_url("ws://h/a/ws/"), "ws://h/a/ws//ws"},
        TextCase{"direct_ipv4", direct_ws_url("192.168.1.5", 8900), "ws://192.168.1.5:8900/ws"},
        TextCase{"direct_host_name", direct_ws_url("mac-mini.local", 0),
                 "ws://mac-mini.local:0/ws"},
        TextCase{"direct_ipv6_bracketed", direct_ws_url("fe80::1", 8900), "ws://[fe80::1]:8900/ws"},
        TextCase{"direct_ipv6_loopback", direct_ws_url("::1", 65535), "ws://[::1]:65535/ws"},
        TextCase{"direct_brackets_kept", direct_ws_url("[::1]", 80), "ws://[::1]:80/ws"},
        TextCase{
            "default_server_from_settings", default_server_url(),
            std::string("ws://") + ZARVO_DEFAULT_SERVER_HOST + ":" + ZARVO_DEFAULT_SERVER_PORT}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Messages, SignalingTexts,
    ::testing::Values(
        TextCase{
            "register_in_name_order",
            register_text(Register{"我的电脑", "s3", "tok", "U-1", "1.2.0"}),
            R"({"name":"我的电脑","plat":"mac","pwd":"","spwd":"s3","t":"reg","token":"tok","uuid":"U-1","ver":"1.2.0"})"},
        TextCase{
            "register_empty_optionals", register_text(Register{}),
            R"({"name":"","plat":"mac","pwd":"","spwd":"","t":"reg","token":"","uuid":"","ver":""})"},
        TextCase{"request", request_text("123456789", "pw\"", ""),
                 R"({"pwd":"pw\"","t":"req","to":"123456789","token":""})"},
        TextCase{"description", description_text("v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n"),
                 R"({"sdp":"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n","t":"sdp"})"},
        TextCase{"registered", registered_text("123", "abc"),
                 R"({"id":"123","pwd":"abc","t":"reg-ok"})"},
        TextCase{"paired", paired_text("ctl-1"), R"({"id":"ctl-1","t":"paired"})"},
        TextCase{"bye", bye_text(), R"({"t":"bye"})"},
        TextCase{"refused", refused_text("密码错误"), R"({"e":"密码错误","t":"err"})"},
        TextCase{"direct_offer", direct_offer_text("v=0\r\n", std::nullopt),
                 R"({"sdp":{"sdp":"v=0\r\n","type":"offer"},"t":"sdp"})"},
        TextCase{"direct_offer_with_password", direct_offer_text("v=0", std::string_view("p w")),
                 R"({"pwd":"p w","sdp":{"sdp":"v=0","type":"offer"},"t":"sdp"})"},
        TextCase{"direct_offer_with_empty_password", direct_offer_text("v=0", std::string_view()),
                 R"({"pwd":"","sdp":{"sdp":"v=0","type":"offer"},"t":"sdp"})"},
        TextCase{"direct_answer", direct_answer_text("v=0"),
                 R"({"sdp":{"sdp":"v=0","type":"answer"},"t":"sdp"})"}),
    [](const auto& info) { return info.param.name; });

// ---- Readers ----

json parsed(std::string_view text) {
  std::optional<json> v = read_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json());
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string type;        // message_type
  std::string registered;  // "id|pwd" by read_registered
  std::string refused;
  std::string paired;
  std::string sdp;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ServerReaders : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ServerReaders, TakeOnlyStringsAndFallBack) {
  const ReadCase& c = GetParam();
  const json msg = parsed(c.text);
  EXPECT_EQ(message_type(msg), c.type);
  const Registered reg = read_registered(msg);
  EXPECT_EQ(reg.id + "|" + reg.pwd, c.registered);
  EXPECT_EQ(read_refused(msg), c.refused);
  EXPECT_EQ(read_paired(msg), c.paired);
  EXPECT_EQ(read_description(msg), c.sdp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerReaders,
    ::testing::Values(
        ReadCase{"registered", R"({"t":"reg-ok","id":"123456","pwd":"ab12"})", "reg-ok",
                 "123456|ab12", "连接被拒绝", "123456", ""},
        ReadCase{"registered_numeric_id", R"({"t":"reg-ok","id":123456,"pwd":"ab12"})", "reg-ok",
                 "|ab12", "连接被拒绝", "?", ""},
        ReadCase{"registered_missing_members", R"({"t":"reg-ok"})", "reg-ok", "|", "连接被拒绝",
                 "?", ""},
        ReadCase{"refused", R"({"t":"err","e":"设备不在线"})", "err", "|", "设备不在线", "?", ""},
        ReadCase{"refused_without_reason", R"({"t":"err"})", "err", "|", "连接被拒绝", "?", ""},
        ReadCase{"refused_reason_not_string", R"({"t":"err","e":{"x":1}})", "err", "|",
                 "连接被拒绝", "?", ""},
        ReadCase{"paired", R"({"id":"ctl","t":"paired"})", "paired", "ctl|", "连接被拒绝", "ctl",
                 ""},
        ReadCase{"description", R"({"t":"sdp","sdp":"v=0"})", "sdp", "|", "连接被拒绝", "?", "v=0"},
        ReadCase{"description_sdp_object", R"({"t":"sdp","sdp":{"sdp":"v=0","type":"offer"}})",
                 "sdp", "|", "连接被拒绝", "?", ""},
        ReadCase{"bye", R"({"t":"bye"})", "bye", "|", "连接被拒绝", "?", ""},
        ReadCase{"tag_not_string", R"({"t":5,"id":"x"})", "", "x|", "连接被拒绝", "x", ""},
        ReadCase{"not_an_object", R"(["t","bye"])", "", "|", "连接被拒绝", "?", ""},
        ReadCase{"null", "null", "", "|", "连接被拒绝", "?", ""}),
    [](const auto& info) { return info.param.name; });

struct DirectCase {
  const char* name;
  std::string text;
  std::optional<std::string> offer_sdp;  // nullopt: not an Offer, skipped by the host
  std::optional<std::string> pwd;
  std::string answer_sdp;  // read_direct_answer
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class DirectReaders : public ::testing::TestWithParam<DirectCase> {};

TEST_P(DirectReaders, RecogniseOffersAndAnswers) {
  const DirectCase& c = GetParam();
  const json msg = parsed(c.text);
  const std::optional<DirectOffer> offer = read_direct_offer(msg);
  ASSERT_EQ(offer.has_value(), c.offer_sdp.has_value());
  if (offer) {
    EXPECT_EQ(offer->sdp, *c.offer_sdp);
    EXPECT_EQ(offer->pwd, c.pwd);
  }
  EXPECT_EQ(read_direct_answer(msg), c.answer_sdp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectReaders,
    ::testing::Values(
        DirectCase{"offer", R"({"sdp":{"sdp":"v=0","type":"offer"},"t":"sdp"})", "v=0",
                   std::nullopt, "v=0"},
        DirectCase{"offer_with_password",
                   R"({"t":"sdp","pwd":"1234","sdp":{"type":"offer","sdp":"o"}})", "o", "1234",
                   "o"},
        DirectCase{"offer_password_not_string",
                   R"({"t":"sdp","pwd":1234,"sdp":{"type":"offer","sdp":"o"}})", "o", std::nullopt,
                   "o"},
        DirectCase{"offer_without_inner_sdp", R"({"t":"sdp","sdp":{"type":"offer"}})", "",
                   std::nullopt, ""},
        DirectCase{"plain_string_sdp_skipped", R"({"t":"sdp","sdp":"v=0"})", std::nullopt,
                   std::nullopt, ""},
        DirectCase{"answer_is_no_offer", R"({"sdp":{"sdp":"a","type":"answer"},"t":"sdp"})",
                   std::nullopt, std::nullopt, "a"},
        DirectCase{"type_missing", R"({"sdp":{"sdp":"a"},"t":"sdp"})", std::nullopt, std::nullopt,
                   "a"},
        DirectCase{"wrong_tag", R"({"sdp":{"sdp":"a","type":"offer"},"t":"sdpx"})", std::nullopt,
                   std::nullopt, "a"},
        DirectCase{"refusal", R"({"e":"密码错误","t":"err"})", std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return info.param.name; });

TEST(DirectRefusal, ReadsBackAsTheWrongPasswordReason) {
  const json msg = parsed(refused_text(kWrongPasswordText));
  EXPECT_EQ(message_type(msg), "err");
  EXPECT_EQ(read_refused(msg), "密码错误");
}

TEST(ReadJson, ReportsTheReadersErrorAndNeverThrows) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {{"{\"t\":\"bye\"}", true},
                        {"  [1, 2.5, \"x\"]  ", true},
                        {"", false},
                        {"not json", false},
                        {"{\"t\":\"bye\"} trailing", false},
                        {std::string("{\"t\":\"bye\"}\0x", 13), false},
                        {"{\"a\":\"\xFF\"}", false},
                        {"1e400", false},
                        {std::string(100000, '{'), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(read_json(c.text).has_value(), c.ok) << c.text.substr(0, 40);
    const Result<json> r = read_json_or_error(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text.substr(0, 40);
    if (!r.ok()) {
      EXPECT_FALSE(r.error().text.empty());
    }
  }
}

TEST(WriteJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  EXPECT_EQ(write_json(json{{"k", std::string("a\xFF")}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace zarvo::protocol
