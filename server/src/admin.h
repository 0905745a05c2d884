// Operator commands beside serving: invitation codes, the release signing key, publishing a
// release. Each returns the process exit status and prints its result (errors on stderr).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::server {

int cmd_invite(const std::vector<std::string>& args);
int cmd_keygen(const std::vector<std::string>& args);
int cmd_release(const std::vector<std::string>& args);

// The text the release key signs (the updater builds the same from the descriptor):
//   "zarvo-release-v1\nversion=<v>\nfile=<package file name>\nsize=<bytes>\nsha256=<hex>\n"
std::string release_manifest(std::string_view version, std::string_view file, std::uint64_t size,
                             std::string_view sha256_hex);

}  // namespace zarvo::server
