// RTP payloads of H.264 (RFC 6184, packetization mode 1) back into Annex B: single NAL unit
// packets, STAP-A aggregates and FU-A fragments. Each NAL unit comes out behind the start code
// 00 00 00 01.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarvo::control {

class H264Depacketizer {
 public:
  // Appends what the packet completes to `out`. false when the payload cannot be used (empty,
  // malformed aggregate, a type mode 1 does not allow, a fragment without its start); then
  // nothing is appended. `sequence` is the packet's RTP sequence number: a gap inside a fragmented
  // unit drops the unit, so a lost fragment never splices two halves into a corrupt NAL.
  bool push(std::span<const std::uint8_t> payload, std::uint16_t sequence,
            std::vector<std::uint8_t>& out);

 private:
  std::vector<std::uint8_t> fu_;  // the fragmented unit being collected (with its start code)
  bool in_fu_ = false;
  std::optional<std::uint16_t> last_seq_;
};

// True when the Annex B access unit holds an IDR slice (NAL type 5).
bool contains_idr(std::span<const std::uint8_t> annexb);

}  // namespace zarvo::control
