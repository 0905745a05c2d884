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

  // Unauthenticated use. A WebSocket must register a host or pair a controller within
  // auth_deadline_s of its upgrade; a connection must send its (next) HTTP request within that
  // time too. Connections that have not got that far are limited per address; all connections
  // together to max_connections (0: what the file-descriptor limit allows, less a reserve).
  std::int64_t auth_deadline_s = 30;
  std::size_t max_pending_per_address = 32;
  std::size_t max_connections = 0;
  // Signaling requests that fail (unknown or offline ID, wrong password, malformed) cost the
  // address and the socket; a socket that has used its share is closed.
  int failed_requests_per_minute = 20;
  int failed_requests_per_hour = 200;
  int failed_requests_per_socket = 10;
  // New device records per address (a record is made for every unknown uuid).
  int new_devices_per_minute = 20;
  int new_devices_per_hour = 200;
  // A device that never paired and belongs to no account is forgotten after this long unseen.
  std::int64_t unused_device_ttl_s = 7 * 24 * 3600;
  // Password hashing queue: jobs per address (waiting or running) and waiting in all.
  std::size_t hash_per_address = 2;
  std::size_t hash_max_waiting = 64;
  // Log upload: uploads per address and hour, bytes per address and day, uploads read at once,
  // everything kept at most, and how long a log is kept.
  int log_uploads_per_hour = 10;
  std::int64_t log_bytes_per_day = 32 * 1024 * 1024;
  int log_uploads_at_once = 8;
  std::int64_t logs_max_bytes = 1024LL * 1024 * 1024;
  std::int64_t logs_keep_s = 30 * 24 * 3600;
};

// Reads ZARVO_SERVER_* variables, then the flags of the serve command (args without the program
// name). Unknown flags and bad values are errors.
Result<ServerConfig> parse_serve_args(const std::vector<std::string>& args);

// The usage text of the program.
const char* usage_text();

}  // namespace zarvo::server
