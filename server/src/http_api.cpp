/*
 * Turns one parsed request into one response. handle_http cuts the target down to its path, logs
 * that and compares it with the known routes in order, the first match winning; a known path with
 * the wrong method gets 405, an unmatched path 404. Refusals made here go through error_response,
 * which wraps a text in JSON and passes it to json_response. Routing and both target helpers start
 * from origin_target, so they treat absolute-form targets alike.
 */
#include "http_api.h"

#include <algorithm>
#include <cctype>

#include "slog.h"
#include "web_http.h"

#include <nlohmann/json.hpp>

namespace zarvo::server {

http::message_generator json_response(const Request& req, http::status status,
                                      const std::string& body) {
  http::response<http::string_body> res{status, req.version()};
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = body;
  // Sets Content-Length from the body, so it has to follow the assignment above.
  res.prepare_payload();
  return res;
}

http::message_generator error_response(const Request& req, http::status status,
                                       std::string_view text) {
  // dump() throws on text that is not valid UTF-8, so callers must pass UTF-8.
  return json_response(req, status, nlohmann::json{{"error", text}}.dump());
}

std::string_view origin_target(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), target.begin(), [](char a, char b) {
          // The scheme is lower case already, so only the request's character is folded; the cast
          // keeps tolower defined for bytes above 127.
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      const auto slash = target.find('/', scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
  }
  return target;
}

std::size_t body_limit_for(const Context& ctx, std::string_view target) {
  if (origin_target(target).starts_with("/logs/upload")) return ctx.cfg.max_log_body;
  return ctx.cfg.max_api_body;
}

bool is_log_upload(std::string_view target) {
  std::string_view t = origin_target(target);
  return t.substr(0, t.find('?')) == "/logs/upload";
}

// req and addr are taken by value: the coroutine frame owns them, so path and the references
// passed to the endpoints stay valid across each co_await.
asio::awaitable<http::message_generator> handle_http(Context& ctx, Request req, std::string addr) {
  std::string_view target = origin_target(req.target());
  std::string_view path = target.substr(0, target.find('?'));
  const auto method = req.method();
  slog("http.request", std::pair{"addr", addr},
       std::pair{"method", std::string(req.method_string())},
       std::pair{"path", std::string(path.substr(0, 200))});

  auto only = [&](http::verb v) { return method == v; };
  if (path == "/api/user/register" || path == "/api/user/login") {
    if (!only(http::verb::post))
      co_return error_response(req, http::status::method_not_allowed, "只支持 POST");
    if (path == "/api/user/register") co_return co_await api_register(ctx, req, addr);
    co_return co_await api_login(ctx, req, addr);
  }
  if (path == "/api/user/devices") {
    if (!only(http::verb::get))
      co_return error_response(req, http::status::method_not_allowed, "只支持 GET");
    co_return api_devices(ctx, req);
  }
  if (path.starts_with("/updates/")) {
    if (!only(http::verb::get) && !only(http::verb::head)) {
      co_return error_response(req, http::status::method_not_allowed, "只支持 GET");
    }
    // 9 is the length of "/updates/": "/updates/latest.json" passes on "latest.json".
    co_return serve_update(ctx, req, path.substr(9));
  }
  if (path == "/logs/upload") {
    if (!only(http::verb::post))
      co_return error_response(req, http::status::method_not_allowed, "只支持 POST");
    auto uploading = upload_log(ctx, req, addr);
    auto res = co_await std::move(uploading);
    co_return std::move(res);
  }
  // The browser controller: "/" and the files beside it.
  if (const web::Asset* asset = web::find_asset(path, web::Site::server)) {
    if (!web::allowed_method(method))
      co_return error_response(req, http::status::method_not_allowed, "只支持 GET");
    co_return web::asset_response(*asset, req);
  }
  co_return error_response(req, http::status::not_found, "未找到");
}

}  // namespace zarvo::server
