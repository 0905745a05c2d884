#include "rtc/ice_servers.h"

#include <fmt/format.h>

#include <string_view>

namespace zarvo::rtc {
namespace {

constexpr std::string_view kDefaultPort = "3478";

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

struct ParsedUrl {
  std::string scheme;  // "stun", "stuns", "turn", "turns"
  std::string hostport;
  std::string query;  // with its '?', or empty
};

// "scheme:host[:port][?query]" (RFC 7064/7065); tolerates an already present "//".
Result<ParsedUrl> parse_ice_url(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos) return Error(fmt::format("ICE 服务器地址无效: {}", url));
  ParsedUrl p;
  p.scheme = url.substr(0, colon);
  for (auto& c : p.scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  std::string rest = url.substr(colon + 1);
  if (rest.rfind("//", 0) == 0) rest.erase(0, 2);
  auto q = rest.find('?');
  if (q != std::string::npos) {
    p.query = rest.substr(q);
    rest.erase(q);
  }
  if (p.scheme != "stun" && p.scheme != "stuns" && p.scheme != "turn" && p.scheme != "turns") {
    return Error(fmt::format("ICE 服务器地址无效: {}", url));
  }
  // A user part in the URL itself is not ours to pass on; the credential comes separately.
  if (rest.empty() || rest.find('@') != std::string::npos || rest.find('/') != std::string::npos) {
    return Error(fmt::format("ICE 服务器地址无效: {}", url));
  }
  // Add the default port unless one is given ("[v6]:port", "host:port").
  bool has_port = false;
  if (rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string::npos) return Error(fmt::format("ICE 服务器地址无效: {}", url));
    has_port = close + 1 < rest.size() && rest[close + 1] == ':';
  } else {
    has_port = rest.find(':') != std::string::npos;
  }
  p.hostport = has_port ? rest : rest + ":" + std::string(kDefaultPort);
  return p;
}

}  // namespace

std::string uri_escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Result<GstIceServers> to_gst_ice_servers(const std::vector<IceServer>& servers) {
  GstIceServers out;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      auto parsed = parse_ice_url(url);
      if (!parsed) return parsed.error();
      const ParsedUrl& p = *parsed;
      if (p.scheme == "stun" || p.scheme == "stuns") {
        if (out.stun.empty()) out.stun = fmt::format("{}://{}", p.scheme, p.hostport);
        continue;
      }
      // A relay cannot be used without its credential, and the ICE agent crashes when such a
      // server challenges an empty one: a build without a TURN password simply has no relay.
      if (server.username.empty() || server.credential.empty()) continue;
      out.turn.push_back(fmt::format("{}://{}:{}@{}{}", p.scheme, uri_escape(server.username),
                                     uri_escape(server.credential), p.hostport, p.query));
    }
  }
  return out;
}

}  // namespace zarvo::rtc
