// The two kinds of share run: through the signaling server (device ID and password from the
// server), and the direct-LAN endpoint (controllers on the local network, who must present the
// host's direct password). Which runs are current is kept by the caller (the exported functions).
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/result.h"
#include "lib/watch.h"
#include "share/share_state.h"

namespace zarvo::share {

struct ServerShareParams {
  std::string server_url;
  std::size_t max_width = 0;
  std::string device_uid;
  std::string security_password;
  std::string token;
  std::string device_name;
  std::string app_version;
  ToShell to_shell;  // where the run's texts for the shell go
};

// Device ID and password, handed over once by the run after the registration; or why the run
// could not register (the signaling server cannot be reached).
using Registration = Result<std::pair<std::string, std::string>>;
using IdHandoff = std::promise<Registration>;

// A started run. Its thread stops the run on `true` on `stop` or when the last copy of `stop` is
// dropped; `ended` is ready once that thread has finished (its sockets closed).
struct ShareRun {
  ShareState state;
  WatchSender<bool> stop;
  std::shared_future<void> ended;
  std::uint16_t port = 0;  // a direct run's listening port

  // Whether the run's thread is still going.
  bool running() const;
  // Asks the run to stop; returns at once.
  void request_stop() const;
};

// Starts a run through the signaling server on a thread of its own; the future gets the
// registration, or breaks when the run ends before that for another reason. The caller keeps
// the run (dropping it stops it).
struct ServerStart {
  ShareRun run;
  std::future<Registration> registration;
};
Result<ServerStart> start_share_server(ServerShareParams p);

// Starts the direct-LAN endpoint on `port` of all interfaces; controllers' offers must carry
// `direct_password`; the run's texts for the shell go to `to_shell`. The port is bound before this returns, so a port in use is an error here.
// `running` is the direct run started before, if any: a start that succeeds stops it (and waits,
// boundedly, for its socket to close); when it holds `port` it is stopped first, so the port is
// free again. A port held by another program fails the start and leaves `running` alone. The
// new run stops the sessions that are streaming when it stops.
Result<ShareRun> start_share(std::uint16_t port, std::size_t max_width, std::string direct_password,
                             const std::optional<ShareRun>& running, ToShell to_shell);

// A random direct password for the process: 8 characters without look-alikes (no 0/O, 1/l/I).
std::string random_direct_password();

}  // namespace zarvo::share
