// The ICE servers of every peer connection, host and controller alike. Read afresh for each
// connection, so a changed environment applies to the next one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::protocol {

struct IceServer {
  std::vector<std::string> urls;
  std::string username;    // empty for STUN
  std::string credential;  // password credential; empty for STUN
  bool operator==(const IceServer&) const = default;
};

// Looks up one environment variable: nullopt when unset (set-but-empty is a value).
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// STUN first: $ZARVO_STUN unchanged, else "stun:HOST:3478". Then, unless ZARVO_NO_TURN is set
// (to anything, even empty), TURN with "turn:T:3478?transport=udp" and "...=tcp", T being
// $ZARVO_TURN_HOST or HOST, user $ZARVO_TURN_USER or the default user, credential
// $ZARVO_TURN_PASS or the default password. HOST and the defaults are deployment settings.
std::vector<IceServer> rtc_config(const EnvLookup& env);
// The same with the process environment.
std::vector<IceServer> rtc_config();

}  // namespace zarvo::protocol
