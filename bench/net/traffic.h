// What crosses the link, by kind: the forwarder sees IP packets; WebRTC leaves enough of them
// in the clear to tell video from the rest. RTP and RTCP headers are not encrypted by SRTP, so
// each RTP packet's SSRC, payload type and sequence number can be read (retransmissions travel
// on an SSRC of their own, or repeat a sequence number); the data channel is DTLS; ICE checks
// and TURN control are STUN; TURN's ChannelData frames are opened to look at what they carry.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zarvo::netlab {

enum class Kind : std::uint8_t { kRtp, kRtcp, kDtls, kStun, kOtherUdp, kTcp, kOther, kCount };
const char* kind_name(Kind k);

struct Classified {
  Kind kind = Kind::kOther;
  bool relayed = false;  // inside a TURN ChannelData frame
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  std::uint16_t seq = 0;
};

// One IPv4 or IPv6 packet as read from a TUN device.
Classified classify(std::span<const std::uint8_t> ip_packet);

struct KindCount {
  std::uint64_t packets = 0, bytes = 0;
};

struct SsrcCount {
  std::uint32_t ssrc = 0;
  std::uint8_t payload_type = 0;
  std::uint64_t packets = 0, bytes = 0;
  std::uint64_t repeats = 0;  // sequence numbers seen before within the last 32768
  // Which of the 65536 sequence numbers were seen, cleared half a cycle ahead of the newest.
  std::bitset<65536> seen;
  std::uint16_t newest = 0;
  bool any = false;
};

// Per direction: counts by kind, and per SSRC for the first kMaxSsrcs SSRCs seen (later
// ones only in the kind counts).
class TrafficCounter {
 public:
  static constexpr std::size_t kMaxSsrcs = 8;
  void add(const Classified& c, std::size_t bytes);
  const std::array<KindCount, static_cast<std::size_t>(Kind::kCount)>& kinds() const {
    return kinds_;
  }
  std::span<const SsrcCount> ssrcs() const { return {ssrcs_.data(), used_}; }

 private:
  std::array<KindCount, static_cast<std::size_t>(Kind::kCount)> kinds_{};
  std::array<SsrcCount, kMaxSsrcs> ssrcs_{};
  std::size_t used_ = 0;
};

}  // namespace zarvo::netlab
