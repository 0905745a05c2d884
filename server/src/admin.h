// Operator commands beside serving: invitation codes, the release signing key, publishing a
// release. Each returns the process exit status and prints its result (errors on stderr).
#pragma once

#include <string>
#include <vector>

namespace zarvo::server {

int cmd_invite(const std::vector<std::string>& args);
int cmd_keygen(const std::vector<std::string>& args);
int cmd_release(const std::vector<std::string>& args);

}  // namespace zarvo::server
