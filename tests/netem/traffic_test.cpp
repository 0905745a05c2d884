// Telling WebRTC's packets apart from what the forwarder sees, and counting repeated RTP
// sequence numbers (retransmissions on the media SSRC).
#include <gtest/gtest.h>

#include <vector>

#include "traffic.h"

namespace zarvo::netlab {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the value high byte first, the network order that the IP, UDP, RTP and STUN fields below
// use: 0x4001 becomes 40 01. The vector is not grown and operator[] is not range-checked, so at +
// 1 must already lie inside b.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
// Built from two put16 calls, high half first, so the byte order carries over: 0x2112A442 lands as
// 21 12 A4 42.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}

// An IPv4 packet with a UDP header around `payload` (checksums are not looked at).
Bytes udp4(const Bytes& payload, std::uint8_t proto = 17, std::uint16_t frag = 0) {
  // 28 is a 20-byte IPv4 header without options plus the 8-byte UDP header. Addresses, ports and
  // checksums stay zero.
  Bytes p(28 + payload.size(), 0);
  // Version 4 with a header length of 5 words, that is 20 bytes; the payload offset of 28 depends
  // on it.
  p[0] = 0x45;
  put16(p, 2, static_cast<std::uint16_t>(p.size()));
  // frag fills the whole flags-and-offset field. The offset counts units of 8 bytes, so 185 means
  // byte 1480: a later fragment, whose first bytes are not a UDP header.
  put16(p, 6, frag);
  p[8] = 64;
  p[9] = proto;
  // The UDP length includes its own 8-byte header.
  put16(p, 24, static_cast<std::uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 28);
  return p;
}

// A 12-byte fixed header (version 2, no padding, extension or CSRC list) followed by `body` filler
// bytes. The timestamp is the same in each packet, so packets of one stream differ by sequence
// number.
Bytes rtp(std::uint8_t pt, std::uint16_t seq, std::uint32_t ssrc, std::size_t body = 20) {
  Bytes b(12 + body, 0xAB);
  b[0] = 0x80;
  // With the marker set, payload type 102 travels as 0xE6, so the expected 102 comes out only if
  // the top bit is masked off.
  b[1] = static_cast<std::uint8_t>(0x80 | pt);  // marker bit set
  put16(b, 2, seq);
  put32(b, 4, 1234);
  put32(b, 8, ssrc);
  return b;
}

// Without data_attr this is a bare 20-byte header with a zero transaction ID; with it, the message
// carries a relayed payload as TURN indications do.
Bytes stun(std::uint16_t type, const Bytes& data_attr = {}) {
  Bytes b(20, 0);
  put16(b, 0, type);
  put32(b, 4, 0x2112A442);
  if (!data_attr.empty()) {
    // An attribute before DATA (XOR-PEER-ADDRESS, 8 bytes), then DATA, padded to 4.
    Bytes peer(12, 0);
    put16(peer, 0, 0x0012);
    put16(peer, 2, 8);
    b.insert(b.end(), peer.begin(), peer.end());
    Bytes data(4, 0);
    put16(data, 0, 0x0013);
    // The attribute length leaves out the padding. A 33-byte RTP packet gives length 33, while 4 +
    // 33 = 37 bytes are padded to 40.
    put16(data, 2, static_cast<std::uint16_t>(data_attr.size()));
    data.insert(data.end(), data_attr.begin(), data_attr.end());
    while (data.size() % 4 != 0) data.push_back(0);
    b.insert(b.end(), data.begin(), data.end());
  }
  // Filled in last because it counts everything after the 20-byte header, padding included: 12 +
  // 40 = 52 for that same packet.
  put16(b, 2, static_cast<std::uint16_t>(b.size() - 20));
  return b;
}

// TURN's short framing: channel number, inner length, inner bytes. The length excludes padding, so
// a 3-byte inner packet says 3 but takes up 8 bytes.
Bytes channel_data(const Bytes& inner) {
  Bytes b(4, 0);
  put16(b, 0, 0x4001);
  put16(b, 2, static_cast<std::uint16_t>(inner.size()));
  b.insert(b.end(), inner.begin(), inner.end());
  while (b.size() % 4 != 0) b.push_back(0);
  return b;
}

// The defaults let cases that are neither relayed nor RTP stop after `kind`.
struct Case {
  const char* name;
  Bytes packet;
  Kind kind;
  bool relayed = false;
  std::uint32_t ssrc = 0;
  std::uint8_t pt = 0;
};

class Classify : public ::testing::TestWithParam<Case> {};

TEST_P(Classify, TellsTheKindApart) {
  const Case& c = GetParam();
  const Classified got = classify(c.packet);
  // Comparing names makes a failure readable, and the std::string on one side makes it a
  // comparison of text.
  EXPECT_EQ(kind_name(got.kind), std::string(kind_name(c.kind)));
  EXPECT_EQ(got.relayed, c.relayed);
  // For other kinds the test does not pin what classify leaves in these two fields.
  if (c.kind == Kind::kRtp) {
    EXPECT_EQ(got.ssrc, c.ssrc);
    EXPECT_EQ(got.payload_type, c.pt);
  }
}

// Sized as a header of 8 bytes plus one 24-byte report block. Read as RTP, 201 would be a marker
// bit with payload type 73, so the second byte has to tell the two apart.
Bytes rtcp() {
  Bytes b(32, 0);
  b[0] = 0x81;
  b[1] = 201;  // receiver report
  return b;
}

// The last argument turns each case name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Packets, Classify,
    ::testing::Values(
        Case{"rtp", udp4(rtp(102, 7, 42424242)), Kind::kRtp, false, 42424242, 102},
        Case{"rtx", udp4(rtp(103, 1, 555)), Kind::kRtp, false, 555, 103},
        Case{"rtcp", udp4(rtcp()), Kind::kRtcp},
        Case{"dtls", udp4(Bytes{23, 0xfe, 0xfd, 0, 1, 2, 3}), Kind::kDtls},
        Case{"stun", udp4(stun(0x0001)), Kind::kStun},
        Case{"stun_bad_cookie", udp4(Bytes(20, 0)), Kind::kOtherUdp},
        Case{"channel_data_rtp", udp4(channel_data(rtp(102, 9, 42424242))), Kind::kRtp, true,
             42424242, 102},
        Case{"channel_data_dtls", udp4(channel_data(Bytes{22, 0xfe, 0xfd})), Kind::kDtls, true},
        Case{"send_indication_rtp", udp4(stun(0x0016, rtp(102, 3, 42424242, 21))), Kind::kRtp, true,
             42424242, 102},
        Case{"data_indication_rtcp", udp4(stun(0x0017, rtcp())), Kind::kRtcp, true},
        Case{"tcp", udp4(Bytes(20, 0), 6), Kind::kTcp},
        Case{"later_fragment", udp4(rtp(102, 7, 1), 17, 185), Kind::kOther},
        Case{"truncated_udp",
             Bytes{0x45, 0, 0, 24, 0, 0, 0, 0, 64, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
             Kind::kOther},
        Case{"short_rtp", udp4(Bytes{0x80, 102, 0, 1}), Kind::kOtherUdp},
        // ChannelData whose length runs past the datagram: not opened.
        Case{"channel_data_too_long", udp4(Bytes{0x40, 0x01, 0x01, 0x00, 0x80}), Kind::kOtherUdp},
        Case{"empty", Bytes{}, Kind::kOther}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrafficCounter, CountsRepeatedSequenceNumbersAcrossTheWrap) {
  TrafficCounter t;
  // Goes through classify, so the counter gets its input from real packet bytes. The size is a
  // flat 100, whatever the packet's length, which keeps the byte total easy to work out.
  auto send = [&](std::uint16_t seq, std::uint32_t ssrc = 42424242) {
    const Classified c = classify(udp4(rtp(102, seq, ssrc)));
    t.add(c, 100);
  };
  // Three full cycles of sequence numbers in order: nothing repeats.
  for (std::uint32_t i = 0; i < 3 * 65536; ++i) send(static_cast<std::uint16_t>(i + 60000));
  ASSERT_EQ(t.ssrcs().size(), 1u);
  // Starting at 60000, the number wraps to 0 after 5536 packets. Each value comes up three times,
  // but a full cycle apart, and that must not count as a repeat.
  EXPECT_EQ(t.ssrcs()[0].repeats, 0u);
  // Two retransmissions of recent packets, one of them twice; a late original is no repeat.
  const std::uint16_t newest = static_cast<std::uint16_t>(3 * 65536 - 1 + 60000);
  // newest is 59999, so this resends 59989 and then 59989 again; the next line resends 59699.
  // Those make the three repeats.
  send(static_cast<std::uint16_t>(newest - 10));
  send(static_cast<std::uint16_t>(newest - 10));
  send(static_cast<std::uint16_t>(newest - 300));
  // 60001 goes ahead of 60000. The late 60000 is behind the newest number yet new in this cycle,
  // so being older is not enough to count as a repeat.
  send(static_cast<std::uint16_t>(newest + 2));
  send(static_cast<std::uint16_t>(newest + 1));
  EXPECT_EQ(t.ssrcs()[0].repeats, 3u);
  EXPECT_EQ(t.ssrcs()[0].packets, 3u * 65536 + 5);
  EXPECT_EQ(t.kinds()[static_cast<std::size_t>(Kind::kRtp)].bytes, (3u * 65536 + 5) * 100);
  // Other SSRCs are counted apart, up to the limit.
  for (std::uint32_t s = 1; s <= TrafficCounter::kMaxSsrcs + 2; ++s) send(1, s);
  // With the first stream, kMaxSsrcs + 3 different SSRCs were sent; those past the limit add no
  // entry.
  EXPECT_EQ(t.ssrcs().size(), TrafficCounter::kMaxSsrcs);
  EXPECT_EQ(t.ssrcs()[1].ssrc, 1u);
  // Sequence number 1 had already been used by the first stream, so a history shared between SSRCs
  // would show a repeat here.
  EXPECT_EQ(t.ssrcs()[1].repeats, 0u);
}

}  // namespace
}  // namespace zarvo::netlab
