// The slot for the transport-wide sequence number on packets made by hand: which get one, and
// that nothing else in them changes.
#include <gtest/gtest.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rtc/gst_ptr.h"
#include "rtc/twcc_slot.h"

namespace zarvo::rtc {
namespace {

constexpr std::uint8_t kId = 3;

// An RTP packet with payload "picture" and, if asked, one one-byte extension element.
GstBuffer* packet(std::uint8_t type, std::optional<std::uint8_t> ext_id, std::uint16_t profile = 0xBEDE) {
  GstBuffer* buf = gst_rtp_buffer_new_allocate(7, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  gst_rtp_buffer_map(buf, GST_MAP_READWRITE, &rtp);
  gst_rtp_buffer_set_payload_type(&rtp, type);
  gst_rtp_buffer_set_seq(&rtp, 4242);
  std::memcpy(gst_rtp_buffer_get_payload(&rtp), "picture", 7);
  if (ext_id) {
    const guint8 value[2] = {0xAB, 0xCD};
    if (profile == 0xBEDE) {
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, *ext_id, value, 2);
    } else {
      gst_rtp_buffer_add_extension_twobytes_header(&rtp, 0, *ext_id, value, 2);
    }
  }
  gst_rtp_buffer_unmap(&rtp);
  return buf;
}

struct Seen {
  bool rtp = false;
  std::string payload;
  std::vector<std::uint8_t> slot;   // the id's one-byte element, empty if none
  std::vector<std::uint8_t> other;  // element 5's
  guint16 seq = 0;
};

Seen read(GstBuffer* buf) {
  Seen s;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) return s;
  s.rtp = true;
  s.seq = gst_rtp_buffer_get_seq(&rtp);
  s.payload.assign(static_cast<const char*>(gst_rtp_buffer_get_payload(&rtp)),
                   gst_rtp_buffer_get_payload_len(&rtp));
  gpointer data = nullptr;
  guint size = 0;
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, kId, 0, &data, &size)) {
    s.slot.assign(static_cast<guint8*>(data), static_cast<guint8*>(data) + size);
  }
  if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, 5, 0, &data, &size)) {
    s.other.assign(static_cast<guint8*>(data), static_cast<guint8*>(data) + size);
  }
  gst_rtp_buffer_unmap(&rtp);
  return s;
}

TEST(TwccSlot, PacketsWithoutTheExtensionGetAnEmptyOneAndKeepTheRest) {
  ensure_gst();
  struct Case {
    const char* what;
    std::uint8_t type;
    std::optional<std::uint8_t> ext;
    std::uint16_t profile;
    bool added;
    std::vector<std::uint8_t> slot_after;
  };
  const std::vector<Case> cases = {
      {"a repair packet (RED) without extensions", 120, std::nullopt, 0xBEDE, true, {0, 0}},
      {"a picture's packet that has the slot", 102, kId, 0xBEDE, false, {0xAB, 0xCD}},
      {"a packet with another one-byte element", 120, 5, 0xBEDE, true, {0, 0}},
      {"a packet with two-byte elements", 120, 5, 0x1000, false, {}},
      {"RTCP (reads as payload type 72-76)", 73, std::nullopt, 0xBEDE, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GstBuffer* buf = packet(c.type, c.ext, c.profile);
    GstBuffer* sent = gst_buffer_ref(buf);  // the sender's view must not change
    const Seen before = read(sent);
    EXPECT_EQ(add_twcc_slot(&buf, kId), c.added);
    const Seen after = read(buf);
    ASSERT_TRUE(after.rtp);
    EXPECT_EQ(after.payload, "picture");
    EXPECT_EQ(after.seq, 4242);
    EXPECT_EQ(after.slot, c.slot_after);
    EXPECT_EQ(after.other, before.other) << "other elements stay";
    EXPECT_EQ(read(sent).slot, before.slot) << "a shared buffer is copied, not changed";
    gst_buffer_unref(sent);
    gst_buffer_unref(buf);
  }
}

}  // namespace
}  // namespace zarvo::rtc
