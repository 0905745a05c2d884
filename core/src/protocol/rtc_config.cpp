#include "protocol/rtc_config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "protocol/signaling.h"
#include "zarvo_deployment.h"

namespace zarvo::protocol {

std::vector<IceServer> rtc_config(const EnvLookup& env) {
  std::vector<IceServer> servers;
  const std::string default_host = url_host(ZARVO_DEFAULT_SERVER_HOST);

  std::optional<std::string> stun = env("ZARVO_STUN");
  servers.push_back(IceServer{{stun ? *stun : fmt::format("stun:{}:3478", default_host)}, "", ""});

  if (env("ZARVO_NO_TURN")) return servers;
  std::optional<std::string> host = env("ZARVO_TURN_HOST");
  const std::string turn_host = host ? url_host(*host) : default_host;
  std::optional<std::string> user = env("ZARVO_TURN_USER");
  std::optional<std::string> pass = env("ZARVO_TURN_PASS");
  servers.push_back(IceServer{{fmt::format("turn:{}:3478?transport=udp", turn_host),
                               fmt::format("turn:{}:3478?transport=tcp", turn_host)},
                              user ? *user : std::string(ZARVO_DEFAULT_TURN_USER),
                              pass ? *pass : std::string(ZARVO_DEFAULT_TURN_PASS)});
  return servers;
}

std::vector<IceServer> rtc_config() {
  return rtc_config([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace zarvo::protocol
