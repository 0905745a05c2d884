// The host's peer connection for one controller: built with the screen's H.264 track, answers
// the controller's offer; its events end the session and hand over the data channel.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "share/rate_control.h"
#include "share/share_state.h"

namespace zarvo::rtc {
class PeerConnection;
class H264Track;
}  // namespace zarvo::rtc

namespace zarvo::share {

class SessionRate;

struct HostPeer {
  std::shared_ptr<rtc::PeerConnection> pc;
  std::shared_ptr<rtc::H264Track> track;
  // The session's rate control, fed by the peer's feedback; null in legacy media mode (the
  // encoder then keeps its starting rate).
  std::shared_ptr<SessionRate> rate;
  // The controller reports long-term references and losses, and the answer said we repair from
  // them (never in legacy media mode).
  bool long_term_refs = false;
};

// The rate control's limits for a session whose pictures are at most `max_width` wide.
RateLimits rate_limits_for(std::size_t max_width);

// The connection with the ICE servers of rtc_config, the H.264 send track, and the handler that
// logs "[被控] PC 状态: {}", forces a key frame on Connected, ends the session on Disconnected,
// Failed or Closed, and takes the peer's data channel.
Result<HostPeer> build_pc(ShareState st);

// Applies the offer, creates and sets the answer, then waits up to 60 x 50 ms for a first
// gathered candidate and returns the local description (also without candidates after that),
// with the screen track's identity and frame rate. An offer whose video we cannot send (no H.264
// with packetization-mode=1) is refused with the reason; bundled sections with credentials of
// their own (aiortc) are given the bundle's before the offer is applied.
asio::awaitable<Result<std::string>> answer_offer(std::shared_ptr<rtc::PeerConnection> pc,
                                                  std::string offer_sdp);

}  // namespace zarvo::share
