// Account API: registration with a single-use invitation code, login with a token, the list of an
// account's devices.
#include "crypto.h"
#include "hash_queue.h"
#include "http_api.h"
#include "signaling.h"
#include "slog.h"
#include "text_util.h"

#include <nlohmann/json.hpp>

namespace zarvo::server {

using nlohmann::json;

namespace {

constexpr std::size_t kMinName = 3, kMaxName = 32;
constexpr std::size_t kMinPwd = 6, kMaxPwd = 128;

constexpr const char* kBadFormat = "请求格式错误";
constexpr const char* kTooShort = "用户名 ≥3 位、密码 ≥6 位";
constexpr const char* kTooLong = "用户名最多 32 位、密码最多 128 位";
constexpr const char* kNoInvite = "请输入邀请码";
constexpr const char* kBadInvite = "邀请码无效或已被使用";
constexpr const char* kNameTaken = "用户名已被占用";
constexpr const char* kBadLogin = "用户名或密码错误";
constexpr const char* kTooMany = "尝试次数过多，请稍后再试";
constexpr const char* kExpired = "登录已过期，请重新登录";
constexpr const char* kInternal = "服务器内部错误";
constexpr const char* kBusy = "服务器繁忙，请稍后再试";

// The JSON object of a request body, or a discarded value.
json body_object(const Request& req) {
  json j = json::parse(req.body(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return json(json::value_t::discarded);
  return j;
}

struct Credentials {
  std::string name, password;
};

// Checks name and password of a register or login body; on failure returns the error text.
const char* check_credentials(const json& body, Credentials& out) {
  if (json_non_string(body, "name") || json_non_string(body, "password")) return kBadFormat;
  out.name = trim_blank(json_str(body, "name"));
  out.password = json_str(body, "password");
  if (utf8_length(out.name) < kMinName || utf8_length(out.password) < kMinPwd) return kTooShort;
  if (utf8_length(out.name) > kMaxName || utf8_length(out.password) > kMaxPwd) return kTooLong;
  if (has_control(out.name)) return kBadFormat;
  return nullptr;
}

}  // namespace

asio::awaitable<http::message_generator> api_register(Context& ctx, const Request& req,
                                                      const std::string& addr) {
  json body = body_object(req);
  if (body.is_discarded()) co_return error_response(req, http::status::bad_request, kBadFormat);
  Credentials c;
  if (const char* e = check_credentials(body, c))
    co_return error_response(req, http::status::bad_request, e);
  if (json_non_string(body, "invite"))
    co_return error_response(req, http::status::bad_request, kBadFormat);
  std::string invite = trim_blank(json_str(body, "invite"));
  if (invite.empty()) co_return error_response(req, http::status::bad_request, kNoInvite);

  // Invitation codes are guessed per address, never per code: a shared target would let one
  // client lock everyone out of registration.
  const std::string invite_target = "invite:" + addr;
  if (!ctx.login_limits.try_attempt(invite_target, addr, ctx.clock->now_ms())) {
    co_return error_response(req, http::status::too_many_requests, kTooMany);
  }
  const std::string invite_digest = crypto::digest(invite);
  auto usable = ctx.store->invite_usable(invite_digest);
  if (!usable) {
    ctx.login_limits.withdraw(invite_target, addr);
    co_return error_response(req, http::status::internal_server_error, kInternal);
  }
  if (!*usable) {
    slog("api.register_refused", std::pair{"addr", addr}, std::pair{"why", "bad invite"});
    co_return error_response(req, http::status::bad_request, kBadInvite);
  }
  ctx.login_limits.succeeded(invite_target, addr);
  auto existing = ctx.store->user_by_name(c.name);
  if (!existing) co_return error_response(req, http::status::internal_server_error, kInternal);
  if (*existing) co_return error_response(req, http::status::conflict, kNameTaken);

  auto hash_job = [pwd = c.password] {
    auto h = crypto::hash_password(pwd);
    return h ? *h : std::string();
  };
  auto hashing = ctx.hashes->run(addr, std::move(hash_job));
  auto hashed = co_await std::move(hashing);
  if (!hashed) co_return error_response(req, http::status::service_unavailable, kBusy);
  const std::string hash = std::move(*hashed);
  if (hash.empty()) co_return error_response(req, http::status::internal_server_error, kInternal);
  // Checked again inside one transaction: another request may have used the code or taken the
  // name while the hash was computed.
  auto created = ctx.store->create_user(c.name, hash, invite_digest, ctx.clock->now_s());
  if (!created) {
    slog("store.error", std::pair{"why", created.error().text});
    co_return error_response(req, http::status::internal_server_error, kInternal);
  }
  switch (*created) {
    case CreateUser::bad_invite:
      co_return error_response(req, http::status::bad_request, kBadInvite);
    case CreateUser::name_taken:
      co_return error_response(req, http::status::conflict, kNameTaken);
    case CreateUser::ok:
      break;
  }
  slog("api.registered", std::pair{"name", c.name}, std::pair{"addr", addr});
  co_return json_response(req, http::status::ok, "{}");
}

asio::awaitable<http::message_generator> api_login(Context& ctx, const Request& req,
                                                   const std::string& addr) {
  json body = body_object(req);
  if (body.is_discarded()) co_return error_response(req, http::status::bad_request, kBadFormat);
  Credentials c;
  if (check_credentials(body, c)) {
    // Wrong shapes are ordinary failed logins for the client; no hash work is spent on them.
    co_return error_response(req, http::status::unauthorized, kBadLogin);
  }
  // The guess is reserved before the (slow) verification: logins sent at once are limited like
  // logins sent one after the other.
  const std::string target = "user:" + c.name;
  if (!ctx.login_limits.try_attempt(target, addr, ctx.clock->now_ms())) {
    slog("api.login_limited", std::pair{"addr", addr}, std::pair{"name", c.name});
    co_return error_response(req, http::status::too_many_requests, kTooMany);
  }
  auto user = ctx.store->user_by_name(c.name);
  if (!user) {
    ctx.login_limits.withdraw(target, addr);
    co_return error_response(req, http::status::internal_server_error, kInternal);
  }
  std::string hash = *user ? (*user)->pwd_hash : ctx.dummy_hash;
  auto verify_job = [hash, pwd = c.password] { return crypto::verify_password(hash, pwd); };
  auto verifying = ctx.hashes->run(addr, std::move(verify_job));
  auto verified = co_await std::move(verifying);
  if (!verified) {
    ctx.login_limits.withdraw(target, addr);
    co_return error_response(req, http::status::service_unavailable, kBusy);
  }
  const bool good = *verified && user->has_value();
  if (!good) {
    slog("api.login_failed", std::pair{"addr", addr}, std::pair{"name", c.name});
    co_return error_response(req, http::status::unauthorized, kBadLogin);
  }
  ctx.login_limits.succeeded(target, addr);
  std::string token = crypto::random_token();
  if (auto r = ctx.store->add_token(crypto::digest(token), (*user)->id,
                                    ctx.clock->now_s() + ctx.cfg.token_ttl_s);
      !r) {
    slog("store.error", std::pair{"why", r.error().text});
    co_return error_response(req, http::status::internal_server_error, kInternal);
  }
  slog("api.login", std::pair{"name", (*user)->name}, std::pair{"addr", addr});
  co_return json_response(req, http::status::ok,
                          json{{"name", (*user)->name}, {"token", token}}.dump());
}

http::message_generator api_devices(Context& ctx, const Request& req) {
  std::string_view auth = req[http::field::authorization];
  constexpr std::string_view kBearer = "Bearer ";
  std::string token =
      auth.starts_with(kBearer) ? trim_blank(auth.substr(kBearer.size())) : std::string();
  if (token.empty() || token.size() > 128)
    return error_response(req, http::status::unauthorized, kExpired);
  auto user = ctx.store->user_of_token(crypto::digest(token), ctx.clock->now_s());
  if (!user) return error_response(req, http::status::internal_server_error, kInternal);
  if (!*user) return error_response(req, http::status::unauthorized, kExpired);
  auto devices = ctx.store->devices_of_account(**user);
  if (!devices) return error_response(req, http::status::internal_server_error, kInternal);
  json list = json::array();
  const std::int64_t now = ctx.clock->now_s();
  for (const auto& d : *devices) {
    const bool online = ctx.signaling->online(d.id);
    // Device passwords are never handed out: devices of the same account connect by token.
    list.push_back(json{{"id", d.id},
                        {"name", d.name},
                        {"plat", d.plat},
                        {"ver", d.ver},
                        {"temp_pwd", ""},
                        {"online", online},
                        {"last_seen", online ? now : d.last_seen}});
  }
  return json_response(req, http::status::ok, json{{"devices", list}}.dump());
}

}  // namespace zarvo::server
