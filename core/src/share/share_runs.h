// The two kinds of share run and their stop signals: through the signaling server (device ID and
// password from the server), and the direct-LAN endpoint (controllers on the local network, who
// must present the host's direct password).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "lib/result.h"

namespace zarvo::share {

struct ServerShareParams {
  std::string server_url;
  std::size_t max_width = 0;
  std::string device_uid;
  std::string security_password;
  std::string token;
  std::string device_name;
  std::string app_version;
};

// Device ID and password, handed over once by the run after the registration; or why the run
// could not register (the signaling server cannot be reached).
using Registration = Result<std::pair<std::string, std::string>>;
using IdHandoff = std::promise<Registration>;

// Starts a run through the signaling server on a thread of its own; the returned future gets
// the registration, or breaks when the run ends before that for another reason. A newer start
// stops an earlier server run.
Result<std::future<Registration>> start_share_server(ServerShareParams p);
void stop_share_server();

// Starts the direct-LAN endpoint on `port` of all interfaces. The port is bound before this
// returns, so a port in use is an error here. A newer start stops an earlier direct run.
Result<void> start_share(std::uint16_t port, std::size_t max_width);
// Stops listening and ends the direct sessions that are streaming.
void stop_share();

// The direct password: the one set by set_direct_password (the shell passes the security
// password), else a random one made for the process. Controllers' offers must carry it.
void set_direct_password(std::string pwd);
std::string direct_password();

}  // namespace zarvo::share
