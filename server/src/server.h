// One zarvo-server: the listener on one port (HTTP and WebSocket, optionally TLS), the signaling
// state, the store and the blocking pool. Tests run it in-process on port 0.
#pragma once

#include "clock.h"
#include "config.h"
#include "lib/result.h"

#include <cstdint>
#include <memory>

namespace zarvo::server {

struct Context;

// The TLS 1.2 cipher suites the server accepts: ECDHE key exchange with AES-GCM or
// ChaCha20-Poly1305.
extern const char* const kTls12Ciphers;

// The minute's housekeeping: forgets stale limit entries and expired tokens, removes logs past
// their time and the records of devices nobody ever used. Runs on the network thread.
void tidy(Context& ctx);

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
  // Runs the minute's housekeeping (tidy) now, on the network thread, and waits for it (tests).
  void tidy_now();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvo::server
