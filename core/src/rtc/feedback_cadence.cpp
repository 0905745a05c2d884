#include "rtc/feedback_cadence.h"

#include <gst/gst.h>

#include <memory>

#include "rtc/probe_buffers.h"
#include "rtc/rtp_packet.h"

namespace zarvo::rtc {

namespace {

constexpr std::uint8_t kMarkerBit = 0x80;

// The RTP header; nothing for what is not RTP (RTCP muxed on the same pad has packet types
// 200-204, which read as the marker bit and payload types 72-76: left alone).
std::optional<RtpFixedHeader> read_header(GstBuffer* buf) {
  std::uint8_t bytes[kRtpFixedHeaderSize];
  if (gst_buffer_extract(buf, 0, bytes, sizeof bytes) != sizeof bytes) return std::nullopt;
  const auto h = read_fixed_header(bytes);
  if (!h || (h->payload_type >= 72 && h->payload_type <= 76)) return std::nullopt;
  return h;
}

void set_marker(GstBuffer** buf, const RtpFixedHeader& h, bool marker) {
  const std::uint8_t second = static_cast<std::uint8_t>((marker ? kMarkerBit : 0) | h.payload_type);
  *buf = gst_buffer_make_writable(*buf);
  gst_buffer_fill(*buf, 1, &second, 1);
}

GstPadProbeReturn on_enter_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* cadence = static_cast<std::shared_ptr<FeedbackCadence>*>(data)->get();
  const auto now = FeedbackCadence::Clock::now();
  for_each_buffer(info, [&](GstBuffer** buf) { cadence->on_enter(buf, now); });
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn on_leave_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* cadence = static_cast<std::shared_ptr<FeedbackCadence>*>(data)->get();
  for_each_buffer(info, [&](GstBuffer** buf) { cadence->on_leave(buf); });
  return GST_PAD_PROBE_OK;
}

void free_cadence(gpointer data) { delete static_cast<std::shared_ptr<FeedbackCadence>*>(data); }

}  // namespace

void FeedbackCadence::on_enter(GstBuffer** buf, Clock::time_point now) {
  const auto h = read_header(*buf);
  if (!h) return;
  std::lock_guard lock(m_);
  if (h->marker || !last_mark_) {
    last_mark_ = now;
    return;
  }
  if (now - *last_mark_ < kInterval) return;
  last_mark_ = now;
  set_marker(buf, *h, true);
  marked_[next_slot_] = h->sequence;
  next_slot_ = (next_slot_ + 1) % marked_.size();
}

void FeedbackCadence::on_leave(GstBuffer** buf) {
  const auto h = read_header(*buf);
  if (!h || !h->marker) return;
  std::lock_guard lock(m_);
  for (auto& slot : marked_) {
    if (slot == h->sequence) {
      slot.reset();
      set_marker(buf, *h, false);
      return;
    }
  }
}

void add_feedback_cadence(GstPad* session_sink, GstPad* after_session) {
  auto cadence = std::make_shared<FeedbackCadence>();
  const auto types =
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST);
  gst_pad_add_probe(session_sink, types, on_enter_probe,
                    new std::shared_ptr<FeedbackCadence>(cadence), free_cadence);
  gst_pad_add_probe(after_session, types, on_leave_probe,
                    new std::shared_ptr<FeedbackCadence>(cadence), free_cadence);
}

}  // namespace zarvo::rtc
