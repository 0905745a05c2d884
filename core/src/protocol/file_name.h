// The name under which an offered file is stored.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::protocol {

// The final component of an offered name: directory parts are dropped ("a/b/c" -> "c",
// "dir/" -> "dir", "a/." -> "a"), and a name that ends up empty, "." or ".." becomes "file".
// A NUL byte (possible through a "\u0000" escape) becomes U+FFFD: the OS would otherwise cut the
// path there and write another file than the one offered.
std::string reduce_file_name(std::string_view name);

}  // namespace zarvo::protocol
