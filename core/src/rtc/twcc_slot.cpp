#include "rtc/twcc_slot.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

namespace zarvo::rtc {

namespace {

using IdPtr = std::shared_ptr<const std::atomic<std::uint8_t>>;

bool has_onebyte_extension(GstBuffer* buf, std::uint8_t id, bool& rtp_onebyte_capable) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  rtp_onebyte_capable = false;
  if (!gst_rtp_buffer_map(buf, GST_MAP_READ, &rtp)) return false;
  // RTCP on the same path would read as payload types 72-76 with the marker bit.
  const guint8 pt = gst_rtp_buffer_get_payload_type(&rtp);
  if (pt >= 72 && pt <= 76) {
    gst_rtp_buffer_unmap(&rtp);
    return false;
  }
  gpointer data = nullptr;
  guint size = 0;
  bool found = false;
  guint16 bits = 0;
  gpointer ext = nullptr;
  guint words = 0;
  if (!gst_rtp_buffer_get_extension_data(&rtp, &bits, &ext, &words)) {
    rtp_onebyte_capable = true;  // no extension yet
  } else if (bits == 0xBEDE) {
    rtp_onebyte_capable = true;
    found = gst_rtp_buffer_get_extension_onebyte_header(&rtp, id, 0, &data, &size);
  }
  gst_rtp_buffer_unmap(&rtp);
  return found;
}

GstPadProbeReturn on_packets(GstPad*, GstPadProbeInfo* info, gpointer data) {
  const std::uint8_t id = (*static_cast<IdPtr*>(data))->load(std::memory_order_relaxed);
  if (id == 0) return GST_PAD_PROBE_OK;
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    add_twcc_slot(&buf, id);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
  } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      GstBuffer* buf = gst_buffer_ref(gst_buffer_list_get(list, i));
      if (add_twcc_slot(&buf, id)) {
        gst_buffer_list_remove(list, i, 1);
        gst_buffer_list_insert(list, static_cast<gint>(i), buf);
      } else {
        gst_buffer_unref(buf);
      }
    }
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

bool add_twcc_slot(GstBuffer** buf, std::uint8_t id) {
  if (id == 0 || id > 14) return false;
  bool capable = false;
  if (has_onebyte_extension(*buf, id, capable) || !capable) return false;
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
