#include "protocol/signaling.h"

#include <fmt/format.h>

#include "protocol/json_io.h"
#include "zarvo_deployment.h"

namespace zarvo::protocol {
namespace {

std::string str(std::string_view s) { return std::string(s); }

std::string string_or(const json& msg, std::string_view member, std::string_view fallback) {
  const std::string* s = string_member(msg, member);
  return s ? *s : std::string(fallback);
}

}  // namespace

std::string server_ws_url(std::string_view configured) {
  if (configured.ends_with("/ws")) return str(configured);
  return fmt::format("{}/ws", configured);
}

std::string url_host(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return fmt::format("[{}]", host);
  }
  return str(host);
}

std::string direct_ws_url(std::string_view address, std::uint16_t port) {
  return fmt::format("ws://{}:{}/ws", url_host(address), port);
}

std::string default_server_url() {
  return fmt::format("ws://{}:{}", url_host(ZARVO_DEFAULT_SERVER_HOST), ZARVO_DEFAULT_SERVER_PORT);
}

std::string register_text(const Register& r) {
  return write_json(json{{"name", r.name},
                         {"plat", r.plat},
                         {"pwd", ""},
                         {"spwd", r.spwd},
                         {"t", "reg"},
                         {"token", r.token},
                         {"uuid", r.uuid},
                         {"ver", r.ver}});
}

std::string request_text(std::string_view to, std::string_view pwd, std::string_view token) {
  return write_json(json{{"pwd", str(pwd)}, {"t", "req"}, {"to", str(to)}, {"token", str(token)}});
}

std::string description_text(std::string_view sdp) {
  return write_json(json{{"sdp", str(sdp)}, {"t", "sdp"}});
}

std::string registered_text(std::string_view id, std::string_view pwd) {
  return write_json(json{{"id", str(id)}, {"pwd", str(pwd)}, {"t", "reg-ok"}});
}

std::string paired_text(std::string_view id) {
  return write_json(json{{"id", str(id)}, {"t", "paired"}});
}

std::string bye_text() { return write_json(json{{"t", "bye"}}); }

std::string refused_text(std::string_view reason) {
  return write_json(json{{"e", str(reason)}, {"t", "err"}});
}

Registered read_registered(const json& msg) {
  return Registered{string_or(msg, "id", ""), string_or(msg, "pwd", "")};
}

std::string read_refused(const json& msg) { return string_or(msg, "e", "连接被拒绝"); }

std::string read_paired(const json& msg) { return string_or(msg, "id", "?"); }

std::string read_description(const json& msg) { return string_or(msg, "sdp", ""); }

std::string direct_offer_text(std::string_view sdp, std::optional<std::string_view> pwd) {
  json msg{{"sdp", json{{"sdp", str(sdp)}, {"type", "offer"}}}, {"t", "sdp"}};
  if (pwd) msg["pwd"] = str(*pwd);
  return write_json(msg);
}

std::string direct_answer_text(std::string_view sdp) {
  return write_json(json{{"sdp", json{{"sdp", str(sdp)}, {"type", "answer"}}}, {"t", "sdp"}});
}

std::optional<DirectOffer> read_direct_offer(const json& msg) {
  if (message_type(msg) != "sdp") return std::nullopt;
  auto inner = msg.find("sdp");
  if (inner == msg.end() || !inner->is_object()) return std::nullopt;
  const std::string* type = string_member(*inner, "type");
  if (!type || *type != "offer") return std::nullopt;
  DirectOffer offer{string_or(*inner, "sdp", ""), std::nullopt};
  if (const std::string* pwd = string_member(msg, "pwd")) offer.pwd = *pwd;
  return offer;
}

std::string read_direct_answer(const json& msg) {
  if (!msg.is_object()) return {};
  auto inner = msg.find("sdp");
  if (inner == msg.end()) return {};
  return string_or(*inner, "sdp", "");
}

}  // namespace zarvo::protocol
