#include "rtc/env_config.h"

#include <cstdlib>
#include <string>

#include "protocol/rtc_config.h"

namespace zarvo::rtc {

PcConfig config_from_environment() {
  PcConfig config;
  for (auto& s : protocol::rtc_config()) {
    config.ice_servers.push_back({s.urls, s.username, s.credential});
  }
  const char* v = std::getenv("ZARVO_LOOPBACK_ONLY");
  config.loopback_only = v != nullptr && std::string(v) == "1";
  return config;
}

}  // namespace zarvo::rtc
