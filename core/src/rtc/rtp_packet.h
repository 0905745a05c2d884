// One received RTP packet (header + payload, as it came off the wire after SRTP) and a reader of
// its header (RFC 3550, section 5.1).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zarvo::rtc {

inline constexpr std::size_t kRtpFixedHeaderSize = 12;

// The fields of the fixed header (the first 12 bytes).
struct RtpFixedHeader {
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};

// Nothing when the bytes do not start with an RTP version 2 fixed header.
inline std::optional<RtpFixedHeader> read_fixed_header(std::span<const std::uint8_t> data) {
  if (data.size() < kRtpFixedHeaderSize || (data[0] >> 6) != 2) return std::nullopt;
  RtpFixedHeader h;
  h.marker = (data[1] & 0x80) != 0;
  h.payload_type = data[1] & 0x7f;
  h.sequence = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
  h.timestamp = static_cast<std::uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
  h.ssrc = static_cast<std::uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
  return h;
}

struct RtpPacket {
  std::vector<std::uint8_t> data;

  struct Header : RtpFixedHeader {
    std::span<const std::uint8_t> payload;  // without CSRCs, extension and padding
  };

  // Nothing when the bytes are not a well-formed RTP version 2 packet.
  std::optional<Header> header() const {
    const auto n = data.size();
    const auto fixed = read_fixed_header(data);
    if (!fixed) return std::nullopt;
    Header h;
    static_cast<RtpFixedHeader&>(h) = *fixed;
    std::size_t begin = 12 + 4 * static_cast<std::size_t>(data[0] & 0x0f);
    if ((data[0] & 0x10) != 0) {  // header extension: 4 bytes + length words
      if (begin + 4 > n) return std::nullopt;
      begin += 4 + 4 * static_cast<std::size_t>(data[begin + 2] << 8 | data[begin + 3]);
    }
    std::size_t end = n;
    if ((data[0] & 0x20) != 0) {  // padding: the last byte counts the padding bytes
      std::size_t pad = data[n - 1];
      if (pad == 0 || pad > end) return std::nullopt;
      end -= pad;
    }
    if (begin > end) return std::nullopt;
    h.payload = std::span<const std::uint8_t>(data).subspan(begin, end - begin);
    return h;
  }
};

}  // namespace zarvo::rtc
