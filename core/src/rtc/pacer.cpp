#include "rtc/pacer.h"

#include <gst/gst.h>

#include <algorithm>
#include <thread>

#include "rtc/h264_track.h"
#include "rtc/rtp_packet.h"

namespace zarvo::rtc {

namespace {
using namespace std::chrono_literals;

// One sleep of the streaming thread at most this long, so stopping the pipeline never waits on a
// long pause; the budget accounts for the time either way.
constexpr auto kMaxSleep = 20ms;
constexpr double kMinBurstBytes = 2 * 1200;

struct ProbeData {
  std::shared_ptr<Pacer> pacer;
  GstElement* queue;  // not owned: lives as long as the pad the probe sits on
};

// A retransmission: an RTP packet of another stream than the video's own (the retransmission
// sender gives its packets a stream of their own).
bool is_retransmission(GstBuffer* buf) {
  std::uint8_t bytes[kRtpFixedHeaderSize];
  if (gst_buffer_extract(buf, 0, bytes, sizeof bytes) != sizeof bytes) return false;
  const auto h = read_fixed_header(bytes);
  return h && h->ssrc != kVideoSsrc;
}

GstPadProbeReturn on_packet(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* d = static_cast<ProbeData*>(data);
  std::uint64_t bytes = 0;
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info);
    bytes = gst_buffer_get_size(buf);
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (d->pacer->rate() != 0 && is_retransmission(buf) &&
        !d->pacer->admit_retransmission(bytes, now)) {
      return GST_PAD_PROBE_DROP;
    }
  } else if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    bytes = gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  }
  if (bytes == 0 || d->pacer->rate() == 0) return GST_PAD_PROBE_OK;
  guint queued = 0;
  g_object_get(d->queue, "current-level-bytes", &queued, nullptr);
  auto wait = d->pacer->admit(bytes, std::chrono::steady_clock::now().time_since_epoch(), queued);
  if (wait > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(wait, kMaxSleep));
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::chrono::nanoseconds Pacer::admit(std::uint64_t bytes, std::chrono::nanoseconds now,
                                      std::uint64_t queued_bytes) {
  const double rate = static_cast<double>(rate_bps_.load());
  if (rate <= 0) return std::chrono::nanoseconds::zero();
  // Drain a long queue faster than the nominal rate.
  const double drain =
      static_cast<double>(queued_bytes) * 8.0 / std::chrono::duration<double>(kMaxQueueDelay).count();
  const double bits_per_s = std::max(rate, drain);
  budget_.refill(bits_per_s, kBurst, now);
  budget_.bytes -= static_cast<double>(bytes);
  if (budget_.bytes >= 0) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(-budget_.bytes * 8.0 / bits_per_s * 1e9));
}

bool Pacer::admit_retransmission(std::uint64_t bytes, std::chrono::nanoseconds now) {
  const double rate = static_cast<double>(rate_bps_.load()) * kRetransmissionShare;
  if (rate <= 0) return true;
  rtx_budget_.refill(rate, kRetransmissionBurst, now);
  if (rtx_budget_.bytes < static_cast<double>(bytes)) return false;
  rtx_budget_.bytes -= static_cast<double>(bytes);
  return true;
}

void Pacer::Budget::refill(double bits_per_s, std::chrono::milliseconds burst_time,
                           std::chrono::nanoseconds now) {
  const double burst = std::max(
      kMinBurstBytes, bits_per_s / 8.0 * std::chrono::duration<double>(burst_time).count());
  if (!started) {
    started = true;
    bytes = burst;
    last = now;
  }
  const double elapsed = std::chrono::duration<double>(now - last).count();
  last = now;
  bytes = std::min(burst, bytes + std::max(0.0, elapsed) * bits_per_s / 8.0);
}

GstElement* make_pacer_element(std::shared_ptr<Pacer> pacer) {
  GstElement* bin = gst_bin_new(nullptr);
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  if (bin == nullptr || queue == nullptr) {
    if (queue != nullptr) gst_object_unref(gst_object_ref_sink(queue));
    if (bin != nullptr) gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  // Bounded by bytes only; the rate logic keeps it short. Never leaky: a dropped packet costs a
  // retransmission round trip.
  g_object_set(queue, "max-size-buffers", 0u, "max-size-time", static_cast<guint64>(0),
               "max-size-bytes", 8u * 1024 * 1024, nullptr);
  gst_bin_add(GST_BIN(bin), queue);
  GstPad* sink = gst_element_get_static_pad(queue, "sink");
  GstPad* src = gst_element_get_static_pad(queue, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
  gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_packet, new ProbeData{std::move(pacer), queue}, [](gpointer p) { delete static_cast<ProbeData*>(p); });
  gst_object_unref(sink);
  gst_object_unref(src);
  return bin;
}

}  // namespace zarvo::rtc
