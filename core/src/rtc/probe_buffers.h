// The packets a pad probe sees, one buffer at a time, whether they come alone or in a list.
#pragma once

#include <gst/gst.h>

namespace zarvo::rtc {

// Calls fn(GstBuffer**) for each buffer of the probe's data. fn may replace the buffer (by a
// writable copy, say); the replacement takes the old one's place in the probe's data.
template <class F>
void for_each_buffer(GstPadProbeInfo* info, F&& fn) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    fn(&buf);
    GST_PAD_PROBE_INFO_DATA(info) = buf;
  } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
      GstBuffer* buf = gst_buffer_ref(gst_buffer_list_get(list, i));
      GstBuffer* before = buf;
      fn(&buf);
      if (buf != before) {
        gst_buffer_list_remove(list, i, 1);
        gst_buffer_list_insert(list, static_cast<gint>(i), buf);  // takes our reference
      } else {
        gst_buffer_unref(buf);
      }
    }
  }
}

}  // namespace zarvo::rtc
