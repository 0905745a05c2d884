// The table of embedded files that embed.cmake generates (web_assets_data.cpp in the build tree).
#pragma once

#include <cstddef>
#include <optional>

#include "web_assets.h"

namespace zarvo::web::detail {

struct EmbeddedFile {
  const char* path;  // request path: "/" for the page, "/app.js", ...
  const char* content_type;
  const unsigned char* data;
  std::size_t size;
  const char* etag;          // quoted, as the ETag header carries it
  std::optional<Site> site;  // the page exists once per site; every other file serves both
};

extern const EmbeddedFile kEmbedded[];
extern const std::size_t kEmbeddedCount;

}  // namespace zarvo::web::detail
