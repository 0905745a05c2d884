// The impairing forwarder: reads the packets the kernel routes into two TUN devices (one per
// direction), passes each through its direction's LinkDirection, and writes it back into the
// same device when the model delivers it; the kernel then routes it on to its destination.
// One thread, one epoll loop, no busy waiting: a timerfd wakes it for the next delivery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link_config.h"

namespace zarvo::netlab {

struct ForwarderOptions {
  std::string h2c_tun, c2h_tun;  // existing TUN devices (ip tuntap add ... mode tun)
  std::vector<Command> initial;  // applied at start
  std::vector<Command> schedule;
  bool schedule_waits = false;  // the schedule's clock starts at the control command "go"
  std::string control_path;     // a unix socket for commands; empty: none
  std::string stats_path;       // JSON lines; empty: none
  std::uint32_t stats_interval_ms = 500;
  std::uint64_t seed = 1;
};

// Runs until SIGINT or SIGTERM; 0 then, or an error text when it cannot start.
Result<void> run_forwarder(const ForwarderOptions& o);

// Sends one control command and returns the forwarder's reply.
Result<std::string> control_command(const std::string& path, const std::string& command);

}  // namespace zarvo::netlab
