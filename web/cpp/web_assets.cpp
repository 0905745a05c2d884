#include "web_assets.h"

#include <array>
#include <vector>

#include "web_assets_data.h"

namespace zarvo::web {

namespace {

std::vector<Asset> build_table(Site site) {
  std::vector<Asset> out;
  for (std::size_t i = 0; i < detail::kEmbeddedCount; ++i) {
    const detail::EmbeddedFile& f = detail::kEmbedded[i];
    if (f.site && *f.site != site) continue;
    out.push_back(Asset{f.path, f.content_type,
                        std::string_view(reinterpret_cast<const char*>(f.data), f.size), f.etag});
  }
  return out;
}

const std::vector<Asset>& table(Site site) {
  // Built once, never destroyed: no exit-time destructor runs while a server thread still reads.
  static const auto* server = new std::vector<Asset>(build_table(Site::server));
  static const auto* direct = new std::vector<Asset>(build_table(Site::direct));
  return site == Site::server ? *server : *direct;
}

constexpr std::array kHeaders{
    Header{"Content-Security-Policy", kContentSecurityPolicy},
    Header{"X-Content-Type-Options", "nosniff"},
    Header{"X-Frame-Options", "DENY"},
    Header{"Referrer-Policy", "no-referrer"},
    Header{"Cross-Origin-Opener-Policy", "same-origin"},
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const Asset* find_asset(std::string_view path, Site site) {
  if (path == "/index.html") path = "/";
  for (const Asset& a : table(site)) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::span<const Header> security_headers() { return kHeaders; }

bool etag_matches(std::string_view if_none_match, std::string_view etag) {
  while (!if_none_match.empty()) {
    const std::size_t comma = if_none_match.find(',');
    std::string_view item = trim(if_none_match.substr(0, comma));
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (!item.empty() && (item == "*" || item == etag)) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace zarvo::web
