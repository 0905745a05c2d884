// What a remote description offers in its first video section beyond plain H.264: the
// transport-wide congestion control header extension, retransmission (RTX) and RED/ULPFEC.
// Read from the SDP text; used by the host to set up its sending side to match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::rtc {

inline constexpr std::string_view kTwccUri =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// Our own media-level attribute: in an offer, the controller reports the long-term references
// it decodes and the pictures it loses on the control channel ("ltr" texts) and can take up a
// repair picture; in the answer, the host repairs from them. Peers that do not know it ignore it.
inline constexpr std::string_view kLongTermFeedbackLine = "a=x-zarvo-ltr";

struct VideoExtras {
  std::optional<std::uint8_t> twcc_ext_id;  // a=extmap id of kTwccUri (1-14)
  bool rtx = false;                         // an "rtx" payload type is offered
  bool red_fec = false;                     // both "red" and "ulpfec" are offered
  bool long_term_feedback = false;          // kLongTermFeedbackLine
};

// The extras of the first "m=video" section; all absent when there is none.
VideoExtras video_extras(std::string_view sdp);

// The description with kLongTermFeedbackLine at the end of its first "m=video" section (once);
// a description without video comes back unchanged.
std::string with_long_term_feedback(std::string_view sdp);

}  // namespace zarvo::rtc
