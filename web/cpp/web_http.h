// Answers with the browser controller's files, for any Beast HTTP server. Header-only, so each
// server compiles it with its own Boost settings.
#pragma once

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>

#include <string>

#include "web_assets.h"

namespace zarvo::web {

namespace http = boost::beast::http;

// Whether a method may fetch a file (GET and HEAD); others get 405 from the caller.
inline bool allowed_method(http::verb method) {
  return method == http::verb::get || method == http::verb::head;
}

// The answer to a GET or HEAD of an asset: 200 with the file (HEAD: its length, no body), or 304
// when If-None-Match names the file's tag. Version and keep-alive follow the request (any
// http::request).
template <class Request>
http::response<http::string_body> asset_response(const Asset& asset, const Request& req) {
  const bool fresh = etag_matches(req[http::field::if_none_match], asset.etag);
  http::response<http::string_body> res{fresh ? http::status::not_modified : http::status::ok,
                                        req.version()};
  res.set(http::field::etag, asset.etag);
  // Revalidated on every load: a new build of the server or host serves its own page at once.
  res.set(http::field::cache_control, "no-cache");
  for (const Header& h : security_headers()) res.set(h.name, h.value);
  res.keep_alive(req.keep_alive());
  if (fresh) return res;
  res.set(http::field::content_type, asset.content_type);
  if (req.method() == http::verb::head) {
    res.content_length(asset.body.size());
    return res;
  }
  res.body() = std::string(asset.body);
  res.prepare_payload();
  return res;
}

}  // namespace zarvo::web
