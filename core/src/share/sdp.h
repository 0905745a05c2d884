// Reading the answer SDP.
#pragma once

#include <cstdint>
#include <string_view>

namespace zarvo::share {

// The payload type of the first "a=rtpmap:" line (prefix compared exactly) whose rest contains
// "h264/90000" in any case and whose first word is an 8-bit number; 102 when there is none.
std::uint8_t payload_type_from_sdp(std::string_view sdp);

}  // namespace zarvo::share
