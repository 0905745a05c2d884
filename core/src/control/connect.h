// The controller's connection set-up: through the signaling server by device ID, or directly to
// a host's LAN endpoint. Both run the signaling exchange, build the peer connection (the "ctl"
// channel and, when wanted, one receive-only video section), send the offer once a candidate is
// known, apply the answer and start the session's tasks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "control/session.h"
#include "lib/result.h"

namespace zarvo::rtc {
class PeerConnection;
}
namespace zarvo::net {
class WsClient;
}

namespace zarvo::control {

// Both block the calling thread (not a runtime worker) until the answer is applied or the
// connect failed; the error carries the text the user sees.
Result<Session> connect_by_id(const std::string& server_url, const std::string& device_id,
                              const std::string& pwd, const std::string& token, bool video);
// `pwd`: the host's direct password, sent with the offer when given.
Result<Session> connect_direct(const std::string& address, std::uint16_t port, bool video,
                               std::optional<std::string> pwd);

// The steps, for tests.
Result<std::shared_ptr<rtc::PeerConnection>> prepare_pc(const Session& s, bool video);
enum class Mode { Server, Direct };
asio::awaitable<Result<void>> wait_answer(net::WsClient& ws, rtc::PeerConnection& pc, Mode mode,
                                          ControlSession& s);

}  // namespace zarvo::control
