// What the media path of a peer connection reports about the network: per-packet transport-wide
// feedback and the RTCP report figures on the sending side, the jitter buffer's figures on the
// receiving side. Plain values; nothing of GStreamer shows here.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace zarvo::rtc {

// The peer's transport-wide feedback on one packet we sent.
struct PacketFeedback {
  std::uint16_t seq = 0;      // transport-wide sequence number
  std::int64_t send_ns = -1;  // when it left us (our pipeline clock); -1 unknown
  std::int64_t recv_ns = -1;  // when it reached the peer (the peer's clock); -1 when lost
  std::uint32_t size = 0;     // payload bytes
  bool lost = false;
};
using FeedbackBatch = std::vector<PacketFeedback>;

// Host side: the video track as the peer's receiver reports see it, and our retransmissions.
struct SendStats {
  bool have_report = false;              // a receiver report gave the round trip
  std::chrono::microseconds rtt{0};      // from the last report; 0 unknown
  bool have_loss = false;                // the last report was about the video
  double fraction_lost = 0;              // of that report, 0..1
  std::int64_t packets_lost = 0;         // cumulative, as reported
  std::uint64_t packets_sent = 0;
  std::uint64_t bytes_sent = 0;          // payload bytes
  std::uint64_t nacks_received = 0;      // NACK messages from the peer
  std::uint64_t rtx_requests = 0;        // packets the peer asked for again
  std::uint64_t rtx_sent = 0;            // retransmissions sent
  std::uint64_t plis_received = 0;
};

// Controller side: the jitter buffer of the received video track.
struct ReceiveStats {
  std::uint64_t packets_pushed = 0;      // handed on in order
  std::uint64_t packets_lost = 0;        // given up on
  std::uint64_t packets_late = 0;        // arrived after being given up on
  std::uint64_t rtx_requested = 0;
  std::uint64_t rtx_recovered = 0;
  std::chrono::microseconds rtx_rtt{0};  // average time a retransmission took
};

}  // namespace zarvo::rtc
