#include "rtc/twcc_slot.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "rtc/probe_buffers.h"

namespace zarvo::rtc {

namespace {

using IdPtr = std::shared_ptr<const std::atomic<std::uint8_t>>;

// Whether the packet needs the slot: an RTP packet with no extension yet, or with one-byte
// extension elements none of which is `id`.
bool needs_slot(GstBuffer* buf, std::uint8_t id) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) return false;
  bool needs = false;
  // (RTCP on the same path would read as payload types 72-76 with the marker bit.)
  const guint8 pt = gst_rtp_buffer_get_payload_type(&rtp);
  guint16 profile = 0;
  gpointer ext = nullptr;
  guint words = 0;
  if (pt >= 72 && pt <= 76) {
    needs = false;
  } else if (!gst_rtp_buffer_get_extension_data(&rtp, &profile, &ext, &words)) {
    needs = true;
  } else if (profile == 0xBEDE) {
    gpointer data = nullptr;
    guint size = 0;
    needs = !gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &data, &size);
  }
  gst_rtp_buffer_unmap(&rtp);
  return needs;
}

GstPadProbeReturn on_packets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const std::uint8_t id = (*static_cast<IdPtr*>(data))->load(std::memory_order_relaxed);
  if (id == 0) return GST_PAD_PROBE_OK;
  for_each_buffer(info, [&](GstBuffer** buf) { add_twcc_slot(buf, id); });
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool add_twcc_slot(GstBuffer** buf, std::uint8_t id) {
  if (id == 0 || id > 14) return false;
  if (!needs_slot(*buf, id)) return false;
  *buf = gst_buffer_make_writable(*buf);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(*buf, GST_MAP_READWRITE, &rtp)) return false;
  const guint8 empty[2] = {0, 0};
  const bool added = gst_rtp_buffer_add_extension_onebyte_header(&rtp, id, empty, sizeof empty);
  gst_rtp_buffer_unmap(&rtp);
  return added;
}

void add_twcc_slot_probe(GstPad* pad, std::shared_ptr<const std::atomic<std::uint8_t>> id) {
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_packets, new IdPtr(std::move(id)), [](gpointer p) { delete static_cast<IdPtr*>(p); });
}

}  // namespace zarvo::rtc
