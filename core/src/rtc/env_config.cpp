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
  auto is = [](const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string(v) == value;
  };
  auto is_one = [&](const char* name) { return is(name, "1"); };
  config.loopback_only = is_one("ZARVO_LOOPBACK_ONLY");
  config.legacy_media = is_one("ZARVO_MEDIA_LEGACY");
  config.offer_fec = is_one("ZARVO_FEC");
  config.offer_long_term = !config.legacy_media && !is("ZARVO_LTR", "0");
  config.ctl_probes = !config.legacy_media && !is("ZARVO_CTL_PROBE", "0");
  return config;
}

}  // namespace zarvo::rtc
