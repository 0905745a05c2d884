// Signaling messages of both modes (WebSocket text frames holding one JSON object each), and the
// URLs of the two modes. Every builder uses the general JSON writer, so members come in name
// order; every reader takes a value already read with read_json and never throws.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::protocol {

// ---- URLs ----

// Server mode: the configured URL when it already ends in "/ws", else the URL + "/ws".
std::string server_ws_url(std::string_view configured);
// Direct mode: "ws://{}:{}/ws" with the address as entered; an IPv6 literal is put in brackets
// ("ws://[fe80::1]:8900/ws") so the port stays separable. Brackets already given are kept.
std::string direct_ws_url(std::string_view address, std::uint16_t port);
// The default signaling server of this deployment: "ws://HOST:PORT" from the build settings.
std::string default_server_url();
// A host as it goes into a URL: an IPv6 literal (it contains ':') in brackets, else unchanged.
std::string url_host(std::string_view host);

// ---- Server mode ----

// Host -> server: {"name","plat","pwd":"","spwd","t":"reg","token","uuid","ver"}. The device
// password is always sent empty; the server assigns one.
struct Register {
  std::string name;          // device name
  std::string spwd;          // fixed security password, may be empty
  std::string token;         // account token, may be empty
  std::string uuid;          // the shell's stable device UID
  std::string ver;           // application version
  std::string plat = "mac";  // the platform tag the server expects
};
std::string register_text(const Register& r);

// Controller -> server: {"pwd","t":"req","to","token"}.
std::string request_text(std::string_view to, std::string_view pwd, std::string_view token);

// Either direction through the server: {"sdp":<SDP text>,"t":"sdp"}.
std::string description_text(std::string_view sdp);

// Server -> peers; built here for the server and for tests.
std::string registered_text(std::string_view id, std::string_view pwd);
std::string paired_text(std::string_view id);
std::string bye_text();

// Refused (server -> controller, and our direct host's refusal): {"e":reason,"t":"err"}.
std::string refused_text(std::string_view reason);

// The reasons of a refusal, shown to the controller's user as they stand: zarvo-server's, and
// our direct host's (a missing or wrong direct password, too many guesses).
namespace refusal {
inline constexpr const char* kOffline = "设备不在线";
inline constexpr const char* kWrongPassword = "密码错误";
inline constexpr const char* kTooMany = "尝试次数过多，请稍后再试";
inline constexpr const char* kBusy = "设备正忙";
inline constexpr const char* kBadRequest = "请求格式错误";
inline constexpr const char* kNoUuid = "注册缺少设备标识 (uuid)";
inline constexpr const char* kServerError = "服务器内部错误";
inline constexpr const char* kServerBusy = "服务器繁忙，请稍后再试";
}  // namespace refusal
inline constexpr std::string_view kWrongPasswordText = refusal::kWrongPassword;

// Registered: `id` and `pwd` when they are strings, else "".
struct Registered {
  std::string id;
  std::string pwd;
};
Registered read_registered(const nlohmann::json& msg);
// Refused: `e` when it is a string, else "连接被拒绝".
std::string read_refused(const nlohmann::json& msg);
// Paired: `id` when it is a string, else "?".
std::string read_paired(const nlohmann::json& msg);
// Description: `sdp` when it is a string, else "".
std::string read_description(const nlohmann::json& msg);

// ---- Direct mode ----

// Controller -> host: {"pwd"?,"sdp":{"sdp":<offer>,"type":"offer"},"t":"sdp"}; `pwd` (the host's
// direct password) is written only when given.
std::string direct_offer_text(std::string_view sdp, std::optional<std::string_view> pwd);
// Host -> controller: {"sdp":{"sdp":<answer>,"type":"answer"},"t":"sdp"}.
std::string direct_answer_text(std::string_view sdp);

struct DirectOffer {
  std::string sdp;                 // "" when the inner `sdp` is not a string
  std::optional<std::string> pwd;  // present only when `pwd` is a string
};
// The host's reading: an Offer only when `t` is "sdp" and `sdp` is an object whose `type` is
// "offer"; anything else (a plain-string `sdp` included) is not one and is skipped.
std::optional<DirectOffer> read_direct_offer(const nlohmann::json& msg);
// The controller's reading of the answer: the string `sdp` inside the object `sdp`, else "".
std::string read_direct_answer(const nlohmann::json& msg);

}  // namespace zarvo::protocol
