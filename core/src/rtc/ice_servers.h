// ICE servers as the rest of the core writes them ("stun:H:P", "turn:H:P?transport=udp" plus user
// name and password) and their conversion to the URI forms webrtcbin takes.
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"

namespace zarvo::rtc {

// One ICE server entry (the shape of the ICE server list the core builds for every connection).
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

// What webrtcbin is given: one STUN server (property "stun-server") and any number of TURN
// servers (action signal "add-turn-server").
struct GstIceServers {
  std::string stun;               // "stun://HOST:PORT"; empty: none
  std::vector<std::string> turn;  // "turn://USER:PASS@HOST:PORT?transport=udp", user/pass escaped
};

// Percent-encodes everything outside the URI "unreserved" set, so a password with '@', ':' or
// '/' cannot change where the URI points.
std::string uri_escape(const std::string& s);

// Rewrites the list. webrtcbin holds a single STUN server: the first STUN URL wins, later ones
// are skipped. A TURN server without a user name or password is left out. A URL of another
// scheme, or without a host, is an error naming it.
Result<GstIceServers> to_gst_ice_servers(const std::vector<IceServer>& servers);

}  // namespace zarvo::rtc
