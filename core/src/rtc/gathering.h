// Waiting for the first gathered candidate. Our SDP is non-trickle: the description a side sends
// carries the candidates gathered by then, so both sides wait briefly for the first one before
// they send their offer or answer.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace zarvo::rtc {

class PeerConnection;

inline constexpr std::chrono::milliseconds kCandidatePoll{50};
inline constexpr int kCandidatePolls = 60;

// Returns once the local description holds an "a=candidate:" line, or after 60 x 50 ms without
// one (the description is then sent as it is). Call after set_local_description.
boost::asio::awaitable<void> wait_first_candidate(PeerConnection& pc);

}  // namespace zarvo::rtc
