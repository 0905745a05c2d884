#include "rtc/pacer.h"

#include <gst/gst.h>

#include <algorithm>
#include <thread>

#include "rtc/h264_track.h"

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
  std::uint8_t h[12];
  if (gst_buffer_extract(buf, 0, h, sizeof h) != sizeof h || (h[0] >> 6) != 2) return false;
  const std::uint32_t ssrc =
      static_cast<std::uint32_t>(h[8]) << 24 | h[9] << 16 | h[10] << 8 | h[11];
  return ssrc != kVideoSsrc;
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
  const double burst = std::max(kMinBurstBytes,
                                bits_per_s / 8.0 * std::chrono::duration<double>(kBurst).count());
  if (!started_) {
    started_ = true;
    budget_bytes_ = burst;
    last_ = now;
  }
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  budget_bytes_ = std::min(burst, budget_bytes_ + std::max(0.0, elapsed) * bits_per_s / 8.0);
  budget_bytes_ -= static_cast<double>(bytes);
  if (budget_bytes_ >= 0) return std::chrono::nanoseconds::zero();
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(-budget_bytes_ * 8.0 / bits_per_s * 1e9));
}

bool Pacer::admit_retransmission(std::uint64_t bytes, std::chrono::nanoseconds now) {
  const double rate = static_cast<double>(rate_bps_.load()) * kRetransmissionShare;
  if (rate <= 0) return true;
  const double burst_s = std::chrono::duration<double>(kRetransmissionBurst).count();
  const double burst = std::max(kMinBurstBytes, rate / 8.0 * burst_s);
  if (!rtx_started_) {
    rtx_started_ = true;
    rtx_budget_bytes_ = burst;
    rtx_last_ = now;
  }
  const double elapsed = std::chrono::duration<double>(now - rtx_last_).count();
  rtx_last_ = now;
  rtx_budget_bytes_ = std::min(burst, rtx_budget_bytes_ + std::max(0.0, elapsed) * rate / 8.0);
  if (rtx_budget_bytes_ < static_cast<double>(bytes)) return false;
  rtx_budget_bytes_ -= static_cast<double>(bytes);
  return true;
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
