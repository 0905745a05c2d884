// A zarvo-server running in-process on a free loopback port with a manual clock and temporary
// directories, and small blocking WebSocket/HTTP clients with bounded waits.
#pragma once

#include "clock.h"
#include "config.h"
#include "server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarvo::server::test {

namespace fs = std::filesystem;
using nlohmann::json;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct TestServer {
  // adjust may change the configuration before the server is created.
  explicit TestServer(std::function<void(ServerConfig&)> adjust = {});
  ~TestServer();
  std::uint16_t port() const { return server->port(); }

  TempDir dir;
  ServerConfig cfg;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Server> server;
};

// A blocking WebSocket client; every read waits at most timeout_ms.
class WsClient {
 public:
  // source: local address to connect from (127.0.0.x gives distinct "client addresses").
  explicit WsClient(std::uint16_t port, const std::string& source = "127.0.0.1",
                    int timeout_ms = 5000);
  void send(const std::string& text);
  void send_json(const json& j) { send(j.dump()); }
  void send_binary(const std::string& bytes);
  // The next text frame, or nullopt when the connection ended or nothing came in time.
  std::optional<std::string> read();
  // The next frame as JSON (fails the test when it is not JSON).
  json read_json();
  // Whether the server closes the connection within the timeout (messages before that are skipped).
  bool closed_by_server();
  // Registers as a host; returns the "reg-ok" message.
  json reg(const std::string& uuid, const std::string& spwd = "", const std::string& token = "");
  void close();

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
};

struct HttpReply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  json body_json() const;
};

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {},
                       const std::string& source = "127.0.0.1");

// A raw request text sent as it stands (for targets an HTTP library would normalise).
HttpReply http_raw(std::uint16_t port, const std::string& request_text);

// HTTP requests sent at once: every connection is opened and every request written before the
// first answer is read. Returns the statuses in order (0: no answer within timeout_ms).
struct HttpSend {
  std::string method, target, body, source = "127.0.0.1";
};
std::vector<int> http_burst(std::uint16_t port, const std::vector<HttpSend>& sends,
                            int timeout_ms = 20000);

// A plain TCP connection from a source address that sends nothing unless told to; tells whether
// the server closes it.
class RawConnection {
 public:
  RawConnection(std::uint16_t port, const std::string& source = "127.0.0.1");
  ~RawConnection();
  void send(const std::string& bytes);
  // Whether the server closes the connection within timeout_ms (a reset counts as closed).
  bool closed_within(int timeout_ms);

 private:
  int fd_ = -1;
};

}  // namespace zarvo::server::test
