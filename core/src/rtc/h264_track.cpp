#include "rtc/h264_track.h"

#include <algorithm>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace zarvo::rtc {

H264Track::~H264Track() { detach(); }

void H264Track::attach(GstElement* appsrc, std::uint8_t payload_type) {
  std::lock_guard lock(m_);
  if (closed_ || appsrc_ != nullptr) return;
  appsrc_ = GST_ELEMENT(gst_object_ref(appsrc));
  pt_ = payload_type;
}

void H264Track::detach() {
  GstElement* src = nullptr;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    src = appsrc_;
    appsrc_ = nullptr;
  }
  if (src != nullptr) gst_object_unref(src);
}

std::optional<std::uint8_t> H264Track::payload_type() const {
  std::lock_guard lock(m_);
  return pt_;
}

bool H264Track::negotiated() const {
  std::lock_guard lock(m_);
  return appsrc_ != nullptr;
}

Result<void> H264Track::write_sample(std::span<const std::uint8_t> data,
                                     std::chrono::nanoseconds timestamp,
                                     std::chrono::nanoseconds duration) {
  std::lock_guard lock(m_);
  if (closed_) return Error("视频轨已关闭");
  if (appsrc_ == nullptr) return Error("视频轨尚未协商");
  if (data.empty()) return Error("空的视频样本");
  // The first sample is placed at the pipeline's running time of its capture (its age on the
  // steady clock, which the pipeline's clock also counts, taken off the running time now); later
  // ones keep the caller's spacing, so RTP timestamps follow the caller's sample clock. webrtcbin
  // holds every sample until the pipeline clock reaches its time: placed at the moment of writing
  // instead, every later sample waited as long as the first one had taken from capture to here
  // (a key frame's encoding, a busy moment: a lasting delay of 100 ms and more).
  if (!have_base_) {
    GstClockTime now = gst_element_get_current_running_time(appsrc_);
    const std::int64_t running = GST_CLOCK_TIME_IS_VALID(now) ? static_cast<std::int64_t>(now) : 0;
    const auto age = std::chrono::steady_clock::now().time_since_epoch() - timestamp;
    const std::int64_t back = std::clamp<std::int64_t>(age.count(), 0, running);
    base_running_ns_ = static_cast<std::uint64_t>(running - back);
    base_ts_ = timestamp;
    have_base_ = true;
  }
  auto offset = (timestamp - base_ts_).count();
  std::uint64_t pts =
      offset >= 0 ? base_running_ns_ + static_cast<std::uint64_t>(offset) : base_running_ns_;
  GstBuffer* buf = gst_buffer_new_memdup(data.data(), data.size());
  GST_BUFFER_PTS(buf) = pts;
  GST_BUFFER_DTS(buf) = pts;
  GST_BUFFER_DURATION(buf) =
      duration.count() > 0 ? static_cast<GstClockTime>(duration.count()) : GST_CLOCK_TIME_NONE;
  GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buf);  // takes buf
  if (flow != GST_FLOW_OK) {
    return Error(fmt::format("推送视频样本失败: {}", gst_flow_get_name(flow)));
  }
  return ok();
}

}  // namespace zarvo::rtc
