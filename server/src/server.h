// One zarvo-server: the listener on one port (HTTP and WebSocket, optionally TLS), the signaling
// state, the store and the blocking pool. Tests run it in-process on port 0.
#pragma once

#include "clock.h"
#include "config.h"
#include "lib/result.h"

#include <cstdint>
#include <memory>

namespace zarvo::server {

class Server {
 public:
  // Opens the store, prepares TLS and binds the port (so port() is known at once).
  static Result<std::unique_ptr<Server>> create(
      ServerConfig cfg, std::shared_ptr<Clock> clock = std::make_shared<SystemClock>());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;

  // Serves on the calling thread until stop() or SIGINT/SIGTERM (when handle_signals).
  void run(bool handle_signals);
  // Serves on a thread of its own (tests).
  void start();
  // Ends serving: stops accepting and closes every connection. Any thread; idempotent.
  void stop();

  // Connections currently registered as hosts (benchmarks, tests). Thread-safe snapshot.
  std::size_t host_count() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvo::server
