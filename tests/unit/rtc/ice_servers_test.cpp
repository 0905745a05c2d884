#include "rtc/ice_servers.h"

#include <gtest/gtest.h>

#include "rtc/peer_connection.h"
#include "rtc/rtp_packet.h"

namespace zarvo::rtc {
namespace {

struct IceCase {
  const char* name;
  std::vector<IceServer> in;
  std::string stun;
  std::vector<std::string> turn;
};

class IceRewrite : public ::testing::TestWithParam<IceCase> {};

TEST_P(IceRewrite, GivesWebrtcbinForms) {
  const auto& c = GetParam();
  auto out = to_gst_ice_servers(c.in);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->stun, c.stun);
  EXPECT_EQ(out->turn, c.turn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceRewrite,
    ::testing::Values(
        IceCase{"Empty", {}, "", {}},
        IceCase{"StunAndTurnBothTransports",
                {{{"stun:198.51.100.7:3478"}, "", ""},
                 {{"turn:198.51.100.7:3478?transport=udp", "turn:198.51.100.7:3478?transport=tcp"},
                  "zarvot",
                  "0123abcd"}},
                "stun://198.51.100.7:3478",
                {"turn://zarvot:0123abcd@198.51.100.7:3478?transport=udp",
                 "turn://zarvot:0123abcd@198.51.100.7:3478?transport=tcp"}},
        // A password with URI delimiters must not change host or port.
        IceCase{"CredentialsEscaped",
                {{{"turn:relay.example:3478?transport=udp"}, "us er@x", "p:a/s@s?#%"}},
                "",
                {"turn://us%20er%40x:p%3Aa%2Fs%40s%3F%23%25@relay.example:3478?transport=udp"}},
        IceCase{"DefaultPortAdded",
                {{{"stun:stun.example"}, "", ""}, {{"turn:[::1]"}, "u", "p"}},
                "stun://stun.example:3478",
                {"turn://u:p@[::1]:3478"}},
        IceCase{"OnlyFirstStunKept",
                {{{"stun:a.example:1", "stun:b.example:2"}, "", ""}},
                "stun://a.example:1",
                {}},
        // A build without a TURN password: the relay is left out, not handed on half-set.
        IceCase{"TurnWithoutCredentialLeftOut",
                {{{"stun:198.51.100.7:3478"}, "", ""},
                 {{"turn:198.51.100.7:3478?transport=udp"}, "zarvot", ""},
                 {{"turn:198.51.100.8:3478"}, "", "0123abcd"},
                 {{"turn:198.51.100.9:3478"}, "u", "p"}},
                "stun://198.51.100.7:3478",
                {"turn://u:p@198.51.100.9:3478"}},
        IceCase{"SchemeCaseAndSlashesTolerated",
                {{{"STUN://h.example:5"}, "", ""}},
                "stun://h.example:5",
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IceRewrite, InvalidUrlsAreErrorsNamingThem) {
  for (const char* bad :
       {"", "http://x:1", "turn:", "stun:user@host:1", "turn:[::1:3478", "nonsense"}) {
    auto out = to_gst_ice_servers({{{bad}, "u", "p"}});
    ASSERT_FALSE(out) << bad;
    EXPECT_NE(out.error().text.find(bad), std::string::npos) << out.error().text;
  }
}

TEST(IceRewrite, PeerConnectionRefusesInvalidServer) {
  PcConfig cfg;
  cfg.ice_servers = {{{"http://example.invalid"}, "", ""}};
  auto pc = PeerConnection::create(cfg, {});
  ASSERT_FALSE(pc);
  EXPECT_FALSE(pc.error().text.empty());
}

TEST(PcStateNames, AreTheLoggedNames) {
  const std::pair<PcState, const char*> table[] = {{PcState::Unspecified, "Unspecified"},
                                                   {PcState::New, "New"},
                                                   {PcState::Connecting, "Connecting"},
                                                   {PcState::Connected, "Connected"},
                                                   {PcState::Disconnected, "Disconnected"},
                                                   {PcState::Failed, "Failed"},
                                                   {PcState::Closed, "Closed"}};
  for (auto [s, name] : table) EXPECT_STREQ(state_name(s), name);
}

TEST(RtpPacketHeader, ReadsFieldsAndFindsPayload) {
  // V=2, X=1, CC=1, M=1, PT=102, seq 0x1234, ts 0x01020304, SSRC 42424242, one CSRC,
  // a one-word extension, payload AB CD, 2 bytes of padding (P=1).
  RtpPacket p;
  p.data = {0xB1, 0x80 | 102, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04,
            0x02, 0x87,       0x57, 0xB2, 0,    0,    0,    1,  // CSRC
            0xBE, 0xDE,       0x00, 0x01, 1,    2,    3,    4,  // extension
            0xAB, 0xCD,       0x00, 0x02};
  auto h = p.header();
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->marker);
  EXPECT_EQ(h->payload_type, 102);
  EXPECT_EQ(h->sequence, 0x1234);
  EXPECT_EQ(h->timestamp, 0x01020304u);
  EXPECT_EQ(h->ssrc, kVideoSsrc);
  ASSERT_EQ(h->payload.size(), 2u);
  EXPECT_EQ(h->payload[0], 0xAB);

  const std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},            // too short
      {0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},         // version 1
      {0x81, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},         // CSRC count past the end
      {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 9}};  // padding longer than the packet
  for (const auto& b : bad) EXPECT_FALSE(RtpPacket{b}.header());
}

}  // namespace
}  // namespace zarvo::rtc
