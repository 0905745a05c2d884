// One streaming session: a capture-and-encode loop on a thread of its own feeds a writer that
// puts each encoded picture on the H.264 track, stamped with its capture time, until the session
// is over. Beside them the session's network task feeds the rate control with the peer's
// reports and hands its targets to the encoder, the pacer and the repair packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/runtime.h"
#include "share/peer.h"
#include "share/share_state.h"

namespace zarvo::share {

inline constexpr std::chrono::nanoseconds kFrameInterval{33'000'000};
inline constexpr std::chrono::seconds kStatsWindow{5};
inline constexpr std::chrono::seconds kSessionLimit{3600};
inline constexpr std::size_t kFrameQueueCapacity = 2;

// Runs until `true` on session_over, the loss of its sender, or `limit` after the start; then
// logs "[被控] 会话结束", stops the loops and closes the peer connection.
asio::awaitable<void> stream_until_over(ShareState st, HostPeer peer, std::uint8_t payload_type,
                                        std::chrono::seconds limit = kSessionLimit);

}  // namespace zarvo::share
