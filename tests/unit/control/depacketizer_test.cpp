/*
 * Checks how RTP payloads become an H.264 byte stream with start codes, and tests two small
 * helpers on such bytes. Each table row lists packets, the result expected from push for each one
 * and the bytes expected after the last. One parameterized test plays a row through a single
 * depacketizer, so fragment state and output carry over from packet to packet as in a real stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "control/h264_depacketizer.h"
#include "control/video.h"

namespace zarvo::control {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Packet {
  Bytes payload;
  std::uint16_t seq;
};

// used needs one entry per packet, since the test indexes it with the packet's position.
struct Case {
  std::string name;
  std::vector<Packet> packets;
  Bytes expected;          // everything appended, in order
  std::vector<bool> used;  // push() result per packet
};

// Puts the four-byte start code 0, 0, 0, 1 before a unit: {0x68, 3} becomes 0, 0, 0, 1, 0x68, 3.
Bytes sc(const Bytes& nal) {
  Bytes out(4 + nal.size(), 0);
  out[3] = 1;
  std::copy(nal.begin(), nal.end(), out.begin() + 4);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) {
    for (auto b : p) out.push_back(b);
  }
  return out;
}

// FU-A of an IDR slice (NRI 3, type 5): indicator 0x7c, header S/E bits + 5.
std::vector<Case> cases() {
  // In the fragment rows 0x85 marks the start, 0x05 the middle, 0x45 the end and 0xc5 both. The
  // unit's header is rebuilt from two bytes: 0x7c & 0x60 gives 0x60, and with type 5 that makes
  // 0x65. STAP-A units follow a two-byte big-endian size. The row with a dangling byte holds a
  // whole unit first, yet expects no output: a malformed STAP-A adds nothing at all.
  return {
      {"single NAL units", {{{0x67, 1, 2}, 1}, {{0x68, 3}, 2}, {{0x65, 9, 9, 9}, 3}},
       cat({sc({0x67, 1, 2}), sc({0x68, 3}), sc({0x65, 9, 9, 9})}), {true, true, true}},
      {"STAP-A with SPS and PPS", {{{0x78, 0, 3, 0x67, 1, 2, 0, 2, 0x68, 3}, 1}},
       cat({sc({0x67, 1, 2}), sc({0x68, 3})}), {true}},
      {"FU-A in three fragments",
       {{{0x7c, 0x85, 1, 2}, 10}, {{0x7c, 0x05, 3}, 11}, {{0x7c, 0x45, 4, 5}, 12}},
       sc({0x65, 1, 2, 3, 4, 5}), {true, true, true}},
      {"FU-A start and end in one packet", {{{0x7c, 0xc5, 7}, 1}}, sc({0x65, 7}), {true}},
      {"FU-A across the sequence wrap",
       {{{0x7c, 0x85, 1}, 65535}, {{0x7c, 0x45, 2}, 0}}, sc({0x65, 1, 2}), {true, true}},
      {"lost middle fragment drops the unit",
       {{{0x7c, 0x85, 1}, 10}, {{0x7c, 0x45, 3}, 12}, {{0x41, 8}, 13}}, sc({0x41, 8}),
       {true, false, true}},
      {"fragment without its start", {{{0x7c, 0x05, 3}, 5}, {{0x7c, 0x45, 4}, 6}}, {},
       {false, false}},
      {"unit without end is dropped by the next packet",
       {{{0x7c, 0x85, 1}, 1}, {{0x41, 2}, 2}}, sc({0x41, 2}), {true, true}},
      {"STAP-A whose size runs past the end", {{{0x78, 0, 9, 0x67, 1}, 1}}, {}, {false}},
      {"STAP-A with a zero size", {{{0x78, 0, 0, 0, 1, 0x68}, 1}}, {}, {false}},
      {"STAP-A with a dangling size byte", {{{0x78, 0, 1, 0x68, 0}, 1}}, {}, {false}},
      {"empty STAP-A", {{{0x78}, 1}}, {}, {false}},
      {"empty payload", {{{}, 1}}, {}, {false}},
      {"FU-A without header byte", {{{0x7c}, 1}}, {}, {false}},
      {"types mode 1 does not carry", {{{0x00, 1}, 1}, {{0x19, 1}, 2}, {{0x1d, 0x85}, 3},
                                       {{0x1f, 1}, 4}}, {}, {false, false, false, false}},
  };
}

class DepacketizerTable : public ::testing::TestWithParam<Case> {};

TEST_P(DepacketizerTable, ProducesAnnexB) {
  const Case& c = GetParam();
  H264Depacketizer d;
  Bytes out;
  for (std::size_t i = 0; i < c.packets.size(); ++i) {
    // A true result does not promise output: a fragment can be taken and its unit still be dropped
    // when a later packet is missing.
    EXPECT_EQ(d.push(c.packets[i].payload, c.packets[i].seq, out), c.used[i]) << "packet " << i;
  }
  EXPECT_EQ(out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Rfc6184, DepacketizerTable, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           std::string n;
                           // gtest accepts only letters, digits and underscores here, so "empty
                           // STAP-A" becomes empty_STAP_A. Names must stay unique after this
                           // replacement.
                           for (char ch : info.param.name) n += std::isalnum(ch) ? ch : '_';
                           return n;
                         });

TEST(ContainsIdr, FindsTypeFiveBehindEitherStartCode) {
  struct C {
    Bytes au;
    bool idr;
  };
  // The type is the low five bits of the byte after a start code: 0x65 & 0x1f is 5, while 0x61 &
  // 0x1f is 1. The row {0, 0, 1} ends before that byte, which must not be read.
  for (const C& c : {C{{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88}, true},
                     C{{0, 0, 1, 0x65, 0x88}, true},
                     C{{0, 0, 0, 1, 0x41, 0x9a, 0x65}, false},  // 0x65 inside a P slice
                     C{{0, 0, 0, 1, 0x61, 0x9a}, false},
                     C{{0, 0, 1}, false},
                     C{{}, false}}) {
    EXPECT_EQ(contains_idr(c.au), c.idr) << hex_list(c.au);
  }
}

TEST(HexList, WritesBracketedLowerCaseHex) {
  // 0x00 and 0x0a check that values below 16 keep their leading zero.
  const Bytes b{0x00, 0x0a, 0xff, 0x65};
  EXPECT_EQ(hex_list(b), "[00, 0a, ff, 65]");
  EXPECT_EQ(hex_list({}), "[]");
}

}  // namespace
}  // namespace zarvo::control
