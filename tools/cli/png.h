// A BGRA picture written as an 8-bit RGB PNG (zlib for the compressed stream).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::cli {

// Writes to a temporary file beside `path` and renames it, so a reader never sees half a picture.
// false with the system's reason in `error` on failure.
bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& bgra, std::string& error);

}  // namespace zarvo::cli
