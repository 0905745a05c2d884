// Reading and adjusting the session descriptions of the host's side: the offer it receives
// before webrtcbin sees it, the answer it sends back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zarvo::share {

// The payload type of the first "a=rtpmap:" line (prefix compared exactly) whose rest contains
// "h264/90000" in any case and whose first word is an 8-bit number; 102 when there is none.
std::uint8_t payload_type_from_sdp(std::string_view sdp);

// Some peers (aiortc) give each bundled media section ICE credentials of its own; the sections
// of one bundle share one transport, and webrtcbin refuses such an offer ("different ice-ufrag
// values in bundle"). This gives every section of the BUNDLE group the ufrag and password of the
// group's first section, which are the ones the transport uses. Other text is left as it is.
std::string unify_bundle_credentials(std::string_view offer);

// Whether we can send the screen to this offer: an error naming the reason when the offer has a
// video section that is not rejected (port 0) but carries no H.264 with packetization-mode=1,
// the only form we packetise. An offer without video (files only) is fine.
Result<void> check_offer_video(std::string_view offer);

// What the answer says about the screen track, on the video section that carries H.264: stream
// "zarvo", track "screen" (a=msid, and the msid of its SSRC lines) and at most 30 pictures a
// second (a=framerate). The bit rate is left to the encoder's rate control and not announced.
// Other sections are left as they are.
std::string describe_screen_track(std::string_view answer);

}  // namespace zarvo::share
