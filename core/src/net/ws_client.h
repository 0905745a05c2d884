// WebSocket client for the signaling connections of host and controller: ws:// and wss:// URLs
// (TLS with certificate verification against the system trust store, or against the certificate
// file named by ZARVO_CA_FILE for self-hosted servers).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "lib/result.h"

namespace zarvo::net {

// What one read returned. Control frames are reported too, because the host's signaling rules
// treat a ping from the server as the end of the connection.
struct WsFrame {
  enum class Kind { Text, Binary, Ping, Closed, Error };
  Kind kind = Kind::Error;
  std::string data;              // text or binary payload; the error text for Error
  std::string describe() const;  // debug rendering used in log lines
};

struct ParsedUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::string port;
  std::string target;  // path and query, "/" when empty
};
// Parses ws:// and wss:// URLs; anything else is an error with a display text.
Result<ParsedUrl> parse_ws_url(const std::string& url);

class WsClient {
 public:
  virtual ~WsClient() = default;
  // Connects and performs the WebSocket handshake. Messages up to max_message bytes.
  struct Options {
    std::size_t max_message = 16 * 1024 * 1024;
    // When true, a ping from the peer ends the connection and read() reports Kind::Ping (the
    // registered host treats any non-text frame as the end); otherwise pings are answered and
    // skipped. set_report_pings changes it later.
    bool report_pings = false;
  };
  static boost::asio::awaitable<Result<std::shared_ptr<WsClient>>> connect(std::string url,
                                                                           Options options);
  static boost::asio::awaitable<Result<std::shared_ptr<WsClient>>> connect(std::string url) {
    return connect(std::move(url), Options{});
  }

  // One write at a time per client; callers serialise their sends.
  virtual boost::asio::awaitable<Result<void>> send_text(std::string text) = 0;
  // One read at a time per client.
  virtual boost::asio::awaitable<WsFrame> read() = 0;
  // Sends a close frame (best effort) and shuts the connection down; safe to call twice.
  virtual boost::asio::awaitable<void> close() = 0;
  // Cancels any pending read or write from another thread; the connection is then unusable.
  virtual void cancel() = 0;
  // Whether a ping from now on ends the connection (Options::report_pings); any thread.
  virtual void set_report_pings(bool on) = 0;
};

}  // namespace zarvo::net
