// The browser controller's static files, built into the programs that serve them: zarvo-server
// answers "/" with the page that logs in and connects by device ID; a host's direct-LAN endpoint
// answers "/" (beside "/ws") with the page that asks for the host's direct password.
//
// Every answer carries a strict Content-Security-Policy: the page runs only its own scripts and
// styles, talks only to its own origin, and cannot be framed. web_http.h builds the answers.
#pragma once

#include <span>
#include <string_view>

namespace zarvo::web {

enum class Site { server, direct };

struct Asset {
  std::string_view path;
  std::string_view content_type;
  std::string_view body;
  std::string_view etag;  // quoted
};

// The file for a request path (the query already removed): "/" and "/index.html" are the site's
// page, "/app.js" and the like the files beside it. Nothing for any other path.
const Asset* find_asset(std::string_view path, Site site);

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Header {
  std::string_view name;
  std::string_view value;
};
// The headers of every answer with a file: the policy above and its companions.
std::span<const Header> security_headers();

// Whether an If-None-Match value names `etag`: a comma-separated list of quoted tags (weak ones,
// "W/...", compared by their opaque part) or "*".
bool etag_matches(std::string_view if_none_match, std::string_view etag);

}  // namespace zarvo::web
