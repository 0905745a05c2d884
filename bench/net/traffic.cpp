/*
 * Sorts raw IP packets by protocol and counts them per kind and, for RTP, per SSRC. classify reads
 * the IP and UDP headers and hands the payload to classify_udp, which looks through TURN wrapping;
 * TrafficCounter::add then books the result. Only add changes state.
 */
#include "traffic.h"

#include <algorithm>

namespace zarvo::netlab {
namespace {

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Reads byte by byte, so alignment and host byte order do not matter; the caller checks the
// length.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A UDP payload, as RFC 7983 tells the protocols apart by their first byte.
Classified classify_udp(std::span<const std::uint8_t> d, bool relayed) {
  Classified c;
  c.relayed = relayed;
  c.kind = Kind::kOtherUdp;
  if (d.empty()) return c;
  const std::uint8_t b = d[0];
  if (b <= 3) {
    if (d.size() < 20 || be32(d.data() + 4) != 0x2112A442) return c;
    c.kind = Kind::kStun;
    // TURN Send and Data indications carry a peer's datagram in their DATA attribute.
    const std::uint16_t type = be16(d.data());
    // An already unwrapped payload is not unwrapped again, which limits the recursion to one
    // level.
    if (relayed || (type != 0x0016 && type != 0x0017)) return c;
    const std::size_t end = std::min<std::size_t>(d.size(), 20 + std::size_t{be16(d.data() + 2)});
    for (std::size_t at = 20; at + 4 <= end;) {
      const std::uint16_t attr = be16(d.data() + at);
      const std::size_t len = be16(d.data() + at + 2);
      // An attribute running past the end stops the walk, and the packet stays plain STUN.
      if (at + 4 + len > end) break;
      if (attr == 0x0013) return classify_udp(d.subspan(at + 4, len), true);
      // Attributes are padded to four bytes: a length of 5 advances by 4 + 8 = 12.
      at += 4 + ((len + 3) & ~std::size_t{3});
    }
  } else if (b >= 20 && b <= 63) {
    c.kind = Kind::kDtls;
  } else if (b >= 64 && b <= 79) {
    // TURN ChannelData: channel number, length, then the peer's datagram.
    if (!relayed && d.size() >= 4) {
      const std::size_t len = be16(d.data() + 2);
      if (4 + len <= d.size()) return classify_udp(d.subspan(4, len), true);
    }
  } else if (b >= 128 && b <= 191 && d.size() >= 12) {
    const std::uint8_t second = d[1];
    // RTCP packet types occupy this range; in RTP the same byte holds the marker bit and the
    // payload type, so 224 means marker set, type 96.
    if (second >= 192 && second <= 223) {
      c.kind = Kind::kRtcp;
    } else {
      c.kind = Kind::kRtp;
      c.payload_type = second & 0x7f;
      c.seq = be16(d.data() + 2);
      c.ssrc = be32(d.data() + 8);
    }
  }
  return c;
}

}  // namespace

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::kRtp:
      return "rtp";
    case Kind::kRtcp:
      return "rtcp";
    case Kind::kDtls:
      return "dtls";
    case Kind::kStun:
      return "stun";
    case Kind::kOtherUdp:
      return "udp";
    case Kind::kTcp:
      return "tcp";
    case Kind::kOther:
      break;
    case Kind::kCount:
      break;
  }
  return "other";
}

Classified classify(std::span<const std::uint8_t> p) {
  Classified other;
  if (p.empty()) return other;
  std::size_t header = 0;
  std::uint8_t proto = 0;
  const int version = p[0] >> 4;
  if (version == 4) {
    if (p.size() < 20) return other;
    header = std::size_t{p[0] & 0x0fu} * 4;
    // Only the first fragment carries the UDP header.
    if (header < 20 || p.size() < header || (be16(p.data() + 6) & 0x1fff) != 0) return other;
    proto = p[9];
  } else if (version == 6) {
    if (p.size() < 40) return other;
    header = 40;
    proto = p[6];  // extension headers are not followed: such packets count as "other"
  } else {
    return other;
  }
  if (proto == 6) return Classified{Kind::kTcp};
  if (proto != 17 || p.size() < header + 8) return other;
  const std::size_t udp_len = be16(p.data() + header + 4);
  std::size_t payload = p.size() - header - 8;
  // Trims bytes after the datagram: with 32 bytes left and a UDP length of 28, 20 are payload.
  if (udp_len >= 8 && udp_len - 8 < payload) payload = udp_len - 8;
  return classify_udp(p.subspan(header + 8, payload), false);
}

void TrafficCounter::add(const Classified& c, std::size_t bytes) {
  KindCount& k = kinds_[static_cast<std::size_t>(c.kind)];
  ++k.packets;
  k.bytes += bytes;
  if (c.kind != Kind::kRtp) return;
  SsrcCount* s = nullptr;
  for (std::size_t i = 0; i < used_; ++i) {
    if (ssrcs_[i].ssrc == c.ssrc) s = &ssrcs_[i];
  }
  if (s == nullptr) {
    // With the table full, a new SSRC counts only in its kind's totals.
    if (used_ == kMaxSsrcs) return;
    s = &ssrcs_[used_++];
    s->ssrc = c.ssrc;
  }
  s->payload_type = c.payload_type;
  ++s->packets;
  s->bytes += bytes;
  if (!s->any) {
    s->any = true;
    s->newest = c.seq;
  } else {
    // Arithmetic modulo 65536 survives the wrap: from 65535 to 2 is 3 ahead. Distances of 32768 or
    // more mean a late packet, which leaves newest alone.
    const auto ahead = static_cast<std::uint16_t>(c.seq - s->newest);
    if (ahead != 0 && ahead < 32768) {
      // Forget the numbers half a cycle ahead of the new newest, so a wrap starts clean.
      for (std::uint16_t k = 1; k <= ahead; ++k) {
        s->seen.reset(static_cast<std::uint16_t>(s->newest + k + 32768));
      }
      s->newest = c.seq;
    }
  }
  // Tested after the clearing above; otherwise numbers from the previous cycle would count as
  // repeats. A late first arrival is no repeat.
  if (s->seen.test(c.seq)) {
    ++s->repeats;
  } else {
    s->seen.set(c.seq);
  }
}

}  // namespace zarvo::netlab
