// The signaling protocol: registration of hosts, authorised pairing of a controller with a host,
// relay of "sdp" messages between the pair, and "bye" when one side leaves.
// Runs on the network thread only; the WebSocket sessions call in for every text frame.
#pragma once

#include "context.h"
#include "peer.h"
#include "protocol/signaling.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace zarvo::server {

// Reasons sent in "err" (shown to the controller's user as they stand): the wire format's.
namespace reason = protocol::refusal;

class Signaling {
 public:
  explicit Signaling(Context& ctx) : ctx_(ctx) {}

  // Handles one text frame of peer. The session awaits it before reading the next frame.
  asio::awaitable<void> on_text(std::shared_ptr<Peer> peer, std::string text);
  // The peer's socket has ended: tells its partner "bye" and forgets a host registration.
  void on_closed(const std::shared_ptr<Peer>& peer);

  bool online(const std::string& device_id) const;
  std::size_t host_count() const { return hosts_.size(); }

 private:
  asio::awaitable<void> on_register(std::shared_ptr<Peer> peer, nlohmann::json msg);
  asio::awaitable<void> on_request(std::shared_ptr<Peer> peer, nlohmann::json msg);
  void on_sdp(const std::shared_ptr<Peer>& peer, std::string text);
  // An authorised request: pairs peer with host (or refuses when the host is busy).
  void pair(const std::shared_ptr<Peer>& peer, const std::shared_ptr<Peer>& host);
  std::shared_ptr<Peer> live_host(const std::string& id) const;
  void dissolve_pair(Peer& peer);
  Result<DeviceRecord> device_for(const std::string& uuid);

  Context& ctx_;
  std::unordered_map<std::string, std::weak_ptr<Peer>> hosts_;  // device ID -> live registration
  std::uint64_t next_controller_ = 1;
};

// Helpers shared with tests.
void send_json(Peer& peer, const std::string& text);

}  // namespace zarvo::server
