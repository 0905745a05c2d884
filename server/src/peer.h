// One signaling WebSocket as the signaling logic sees it, whatever the transport (plain or TLS).
// All members are used on the network thread only.
#pragma once

#include "store.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::server {

class Peer : public std::enable_shared_from_this<Peer> {
 public:
  enum class Role { none, host, controller };

  explicit Peer(std::string address) : address_(std::move(address)) {}
  virtual ~Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Queues one text frame. Never blocks; a peer whose queue grows too large is closed.
  virtual void send_text(std::shared_ptr<const std::string> text) = 0;
  // Sends the queued frames, then a close frame; the read side then ends and the session is
  // dissolved through Signaling::on_closed.
  virtual void close(std::string_view reason) = 0;

  const std::string& address() const { return address_; }

  // State kept by Signaling.
  Role role = Role::none;
  bool closed = false;  // on_closed has run
  std::string label;    // the ID sent to the partner in "paired"
  std::weak_ptr<Peer> partner;
  std::optional<DeviceRecord> device;  // hosts: their record
  std::string temp_pwd;                // hosts: the password of this registration (memory only)
  int failed_requests = 0;             // requests of this socket that were refused

 private:
  std::string address_;
};

}  // namespace zarvo::server
