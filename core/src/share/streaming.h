// One streaming session: a capture-and-encode loop on the blocking pool feeds a writer that puts
// each encoded chunk on the H.264 track as a 33 ms sample, until the session is over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/runtime.h"
#include "share/share_state.h"

namespace zarvo::rtc {
class PeerConnection;
class H264Track;
}  // namespace zarvo::rtc

namespace zarvo::share {

inline constexpr std::chrono::nanoseconds kFrameInterval{33'000'000};
inline constexpr std::chrono::seconds kStatsWindow{5};
inline constexpr std::chrono::seconds kSessionLimit{3600};
inline constexpr std::size_t kFrameQueueCapacity = 2;

// Runs until `true` on session_over, the loss of its sender, or `limit` after the start; then
// logs "[被控] 会话结束", stops both workers and closes the peer connection.
asio::awaitable<void> stream_until_over(ShareState st, std::shared_ptr<rtc::PeerConnection> pc,
                                        std::shared_ptr<rtc::H264Track> track,
                                        std::uint8_t payload_type,
                                        std::chrono::seconds limit = kSessionLimit);

}  // namespace zarvo::share
