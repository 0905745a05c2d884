// Settings of one server process: from flags, else environment variables, else defaults.
#pragma once

#include "lib/result.h"
#include "rate_limit.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvo::server {

struct ServerConfig {
  std::string listen_address = "0.0.0.0";
  std::uint16_t port = 9000;  // 0: any free port (see port_file)
  std::string db_path = "zarvo-server.db";
  std::string releases_dir = "releases";
  std::string logs_dir = "logs";
  std::string tls_cert, tls_key;  // both set: every connection speaks TLS (wss://, https://)
  std::string port_file;          // when set, the bound port is written there once listening
  bool quiet = false;             // no per-event log lines

  std::int64_t token_ttl_s = 30 * 24 * 3600;
  // An SDP with all its candidates is a few kB; 64 KiB leaves room without letting one client
  // make the server buffer megabytes.
  std::size_t max_ws_message = 64 * 1024;
  // A slow reader is cut off rather than letting its queue grow without bound.
  std::size_t max_ws_queue_bytes = 1024 * 1024;
  std::size_t max_api_body = 16 * 1024;
  std::size_t max_log_body = 4 * 1024 * 1024;
  int blocking_threads = 2;  // password hashing

  RateLimitConfig device_limits;
  RateLimitConfig login_limits;
};

// Reads ZARVO_SERVER_* variables, then the flags of the serve command (args without the program
// name). Unknown flags and bad values are errors.
Result<ServerConfig> parse_serve_args(const std::vector<std::string>& args);

// The usage text of the program.
const char* usage_text();

}  // namespace zarvo::server
