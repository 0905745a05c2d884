// The HTTP side of the server: account API, update files and log upload, beside "/ws".
// Handlers run on the network thread; slow work (password hashing) goes to the blocking pool.
#pragma once

#include "context.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http.hpp>

#include <string>

namespace zarvo::server {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

// The path and query of a request target. HTTP/1.1 servers must also take the absolute form
// ("http://host/updates/x", as clients behind a proxy send it); its scheme and authority are
// dropped.
std::string_view origin_target(std::string_view target);

// Routes one complete request.
asio::awaitable<http::message_generator> handle_http(Context& ctx, Request req, std::string addr);

// The body limit for a request to target (the log upload takes larger bodies).
std::size_t body_limit_for(const Context& ctx, std::string_view target);
// Whether target is the log upload.
bool is_log_upload(std::string_view target);

// A JSON response with the request's version and keep-alive.
http::message_generator json_response(const Request& req, http::status status,
                                      const std::string& body);
http::message_generator error_response(const Request& req, http::status status,
                                       std::string_view text);

// Endpoints (accounts.cpp, files.cpp).
asio::awaitable<http::message_generator> api_register(Context& ctx, const Request& req,
                                                      const std::string& addr);
asio::awaitable<http::message_generator> api_login(Context& ctx, const Request& req,
                                                   const std::string& addr);
http::message_generator api_devices(Context& ctx, const Request& req);
http::message_generator serve_update(Context& ctx, const Request& req, std::string_view name);
asio::awaitable<http::message_generator> upload_log(Context& ctx, const Request& req,
                                                    const std::string& addr);

// Whether name may be served from the releases directory: letters, digits, '.', '_' and '-',
// not starting with '.', at most 128 bytes. Anything else (slashes, "..", encoded bytes) is not.
bool safe_release_name(std::string_view name);

}  // namespace zarvo::server
