#include "platform/linux/h264_gst_hw.h"

#include <fmt/format.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "encode/colour_signal.h"
#include "lib/log.h"

namespace zarvo::platform::gst {
namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { gst_object_unref(p); }
};
using ElementPtr = std::unique_ptr<GstElement, ObjectUnref>;
using BusPtr = std::unique_ptr<GstBus, ObjectUnref>;
struct SampleUnref {
  void operator()(GstSample* s) const { gst_sample_unref(s); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;
struct MessageUnref {
  void operator()(GstMessage* m) const { gst_message_unref(m); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

// How long a candidate may take to start and encode its first picture before it counts as not
// working (a hardware encoder answers in milliseconds; this only bounds a hung driver).
constexpr GstClockTime kStartTimeout = 3 * GST_SECOND;
// Bound on the wait for the pipeline to drain when the encoder is dropped.
constexpr GstClockTime kDrainTimeout = 1 * GST_SECOND;
// As the software encoder: at most this many pictures between key frames.
constexpr unsigned kKeyInterval = 120;

Result<void> init_gstreamer() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    GError* err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
      failure = err ? err->message : "gst_init failed";
      if (err) g_error_free(err);
    }
  });
  if (!failure.empty()) return Error("GStreamer 初始化失败: " + failure);
  return ok();
}

// Text of the first error message waiting on the bus, if any (the message is taken off).
std::optional<std::string> pop_error(GstBus* bus, GstClockTime timeout = 0) {
  MessagePtr msg(gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_ERROR));
  if (!msg) return std::nullopt;
  GError* err = nullptr;
  gst_message_parse_error(msg.get(), &err, nullptr);
  std::string text = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

bool set_property(GstElement* e, const std::string& name, const std::string& value);

class GstH264Encoder final : public HwH264Encoder {
 public:
  GstH264Encoder(std::string backend, ElementPtr pipeline, GstElement* src, GstElement* sink,
                 std::uint32_t width, std::uint32_t height, std::int32_t fps)
      : backend_(std::move(backend)),
        pipeline_(std::move(pipeline)),
        src_(src),
        sink_(sink),
        bus_(gst_element_get_bus(pipeline_.get())),
        width_(width),
        height_(height),
        fps_(fps) {}

  ~GstH264Encoder() override {
    // Let the encoder finish what it holds, bounded, then stop. Output still in flight is dropped.
    gst_app_src_end_of_stream(GST_APP_SRC(src_));
    MessagePtr msg(gst_bus_timed_pop_filtered(
        bus_.get(), kDrainTimeout,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  }

  Result<EncodedChunks> encode(const std::uint8_t* bgra, std::size_t width,
                               std::size_t height) override {
    if (width != width_ || height != height_) {
      return Error(
          fmt::format("画面尺寸 {}x{} 与编码器 {}x{} 不符", width, height, width_, height_));
    }
    if (auto r = push(bgra); !r) return r.error();
    if (auto e = pop_error(bus_.get())) return Error(backend_ + " 编码失败: " + *e);
    return collect(0);
  }

  void request_key_frame() override { force_key_frame_ = true; }
  std::string backend_name() const override { return backend_; }

  // Where the target bit rate lives, for changes while running.
  void set_rate_property(GstElement* enc, std::string name, bool in_kbps) {
    enc_ = enc;
    rate_property_ = std::move(name);
    rate_in_kbps_ = in_kbps;
  }
  bool set_bit_rate(std::uint32_t bit_rate) override {
    if (enc_ == nullptr) return false;
    const std::uint32_t rate = rate_in_kbps_ ? bit_rate / 1000 : bit_rate;
    return set_property(enc_, rate_property_, std::to_string(rate));
  }

  // Startup check: encodes one black picture and waits for it, so a device that is listed but
  // does not work is found before it is chosen. The real first picture is then forced to be a key
  // frame again.
  Result<void> probe() {
    std::vector<std::uint8_t> black(std::size_t{width_} * height_ * 4, 0);
    for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    if (auto r = push(black.data()); !r) return r;
    SamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), kStartTimeout));
    if (auto e = pop_error(bus_.get())) return Error(*e);
    if (!sample) return Error("首帧编码超时");
    force_key_frame_ = true;
    return ok();
  }

 private:
  Result<void> push(const std::uint8_t* bgra) {
    const std::size_t size = std::size_t{width_} * height_ * 4;
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, size, nullptr);
    if (buf == nullptr) return Error("GstBuffer 分配失败");
    gst_buffer_fill(buf, 0, bgra, size);
    const GstClockTime frame = GST_SECOND / static_cast<GstClockTime>(fps_);
    GST_BUFFER_PTS(buf) = frame_number_ * frame;
    GST_BUFFER_DURATION(buf) = frame;
    ++frame_number_;
    if (force_key_frame_) {
      // Queued by appsrc in front of this picture, so exactly this picture becomes the key frame.
      force_key_frame_ = false;
      gst_element_send_event(
          src_, gst_video_event_new_downstream_force_key_unit(
                    GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE, TRUE, 0));
    }
    GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(src_), buf);  // takes the buffer
    if (flow != GST_FLOW_OK) {
      return Error(fmt::format("{} 编码失败: {}", backend_, gst_flow_get_name(flow)));
    }
    return ok();
  }

  // Every finished picture, without waiting for more: output may trail input by a picture.
  EncodedChunks collect(GstClockTime first_wait) {
    EncodedChunks out;
    for (GstClockTime wait = first_wait;; wait = 0) {
      SamplePtr sample(gst_app_sink_try_pull_sample(GST_APP_SINK(sink_), wait));
      if (!sample) break;
      GstBuffer* buf = gst_sample_get_buffer(sample.get());
      GstMapInfo map;
      if (buf == nullptr || !gst_buffer_map(buf, &map, GST_MAP_READ)) continue;
      if (map.size > 0) {
        out.emplace_back(map.data, map.data + map.size);
        // Whatever the element wrote (or left out) about colours, the stream says what the
        // converter made.
        signal_colours(out.back());
      }
      gst_buffer_unmap(buf, &map);
    }
    return out;
  }

  std::string backend_;
  ElementPtr pipeline_;
  GstElement* src_;   // owned by the pipeline
  GstElement* sink_;  // owned by the pipeline
  BusPtr bus_;
  std::uint32_t width_, height_;
  std::int32_t fps_;
  std::uint64_t frame_number_ = 0;
  bool force_key_frame_ = false;
  GstElement* enc_ = nullptr;  // owned by the pipeline
  std::string rate_property_;
  bool rate_in_kbps_ = true;
};

// Sets one property from text; false when the element has no such property.
bool set_property(GstElement* e, const std::string& name, const std::string& value) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), name.c_str()) == nullptr) return false;
  gst_util_set_object_arg(G_OBJECT(e), name.c_str(), value.c_str());
  return true;
}

Result<std::unique_ptr<HwH264Encoder>> try_element(const H264Element& element, std::uint32_t width,
                                                   std::uint32_t height, std::int32_t fps,
                                                   std::uint32_t bit_rate, bool probe) {
  GstElementFactory* factory = gst_element_factory_find(element.factory.c_str());
  if (factory == nullptr) return Error("没有此元素");
  gst_object_unref(factory);

  ElementPtr pipeline(gst_pipeline_new(nullptr));
  gst_object_ref_sink(pipeline.get());
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
  GstElement* range = gst_element_factory_make("capsfilter", nullptr);
  GstElement* enc = gst_element_factory_make(element.factory.c_str(), nullptr);
  GstElement* parse = gst_element_factory_make("h264parse", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  for (GstElement* e : {src, convert, range, enc, parse, filter, sink}) {
    if (e == nullptr) {
      for (GstElement* o : {src, convert, range, enc, parse, filter, sink}) {
        if (o) gst_object_unref(gst_object_ref_sink(o));
      }
      return Error(enc ? "缺少 appsrc/videoconvert/h264parse/appsink" : "元素无法创建");
    }
  }
  gst_bin_add_many(GST_BIN(pipeline.get()), src, convert, range, enc, parse, filter, sink, nullptr);

  GstCaps* raw =
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                          static_cast<int>(width), "height", G_TYPE_INT, static_cast<int>(height),
                          "framerate", GST_TYPE_FRACTION, static_cast<int>(fps), 1, nullptr);
  g_object_set(src, "caps", raw, "format", GST_FORMAT_TIME, "is-live", TRUE, "block", FALSE,
               nullptr);
  gst_caps_unref(raw);
  // The converter's output: full-range BT.601 like the software path (left to itself,
  // videoconvert picks limited-range BT.709 for HD sizes). Range 0-255, matrix BT.601, transfer
  // BT.601, primaries SMPTE 170M.
  GstCaps* colours = gst_caps_from_string("video/x-raw,colorimetry=(string)1:4:16:4");
  g_object_set(range, "caps", colours, nullptr);
  gst_caps_unref(colours);
  // Parameter sets in front of every key frame; one access unit per buffer.
  g_object_set(parse, "config-interval", -1, nullptr);
  GstCaps* h264 = gst_caps_from_string(
      "video/x-h264,stream-format=byte-stream,alignment=au,"
      "profile=(string){constrained-baseline,baseline}");
  g_object_set(filter, "caps", h264, nullptr);
  gst_caps_unref(h264);
  g_object_set(sink, "sync", FALSE, "max-buffers", 0u, "drop", FALSE, nullptr);

  std::vector<std::string> failed;
  const std::uint32_t rate = element.bit_rate_in_kbps ? bit_rate / 1000 : bit_rate;
  if (!set_property(enc, element.bit_rate_property, std::to_string(rate))) {
    failed.push_back(element.bit_rate_property);
  }
  if (!set_property(enc, element.key_interval_property, std::to_string(kKeyInterval))) {
    failed.push_back(element.key_interval_property);
  }
  for (const auto& [name, value] : element.options) {
    if (!set_property(enc, name, value)) failed.push_back(name);
  }
  std::string list;
  for (const auto& f : failed) list += (list.empty() ? "" : ", ") + fmt::format("\"{}\"", f);
  logf("[{}] 属性设置: 元素={} 失败项=[{}]\n", element.backend, element.factory, list);

  if (!gst_element_link_many(src, convert, range, enc, parse, filter, sink, nullptr)) {
    return Error("无法连接管线");
  }
  BusPtr bus(gst_element_get_bus(pipeline.get()));
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    auto e = pop_error(bus.get());
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return Error("无法启动" + (e ? ": " + *e : std::string()));
  }
  auto encoder = std::make_unique<GstH264Encoder>(element.backend, std::move(pipeline), src, sink,
                                                  width, height, fps);
  encoder->set_rate_property(enc, element.bit_rate_property, element.bit_rate_in_kbps);
  if (probe) {
    if (auto r = encoder->probe(); !r) return r.error();
  }
  return std::unique_ptr<HwH264Encoder>(std::move(encoder));
}

// What the probe found for each element, kept for the process: the probe can take seconds, and
// a new encoder is made at every change of the picture size. An element that failed is not tried
// again; one that worked is used without probing.
struct ProbeResults {
  std::mutex m;
  std::map<std::string, std::string> failed;  // factory -> why
  std::set<std::string> working;
};

ProbeResults& probe_results() {
  static auto* r = new ProbeResults;  // never destroyed: encoders may be made until exit
  return *r;
}

}  // namespace

const std::vector<H264Element>& hardware_h264_elements() {
  static const std::vector<H264Element> list{
      // VA-API (Intel, AMD), the current plugin first, then its low-power variant and the older
      // gstreamer-vaapi element.
      {"vah264enc",
       "VA-API",
       "bitrate",
       true,
       "key-int-max",
       {{"rate-control", "cbr"}, {"b-frames", "0"}}},
      {"vah264lpenc",
       "VA-API",
       "bitrate",
       true,
       "key-int-max",
       {{"rate-control", "cbr"}, {"b-frames", "0"}}},
      {"vaapih264enc",
       "VA-API",
       "bitrate",
       true,
       "keyframe-period",
       {{"rate-control", "cbr"}, {"max-bframes", "0"}}},
      // NVIDIA.
      {"nvh264enc",
       "NVENC",
       "bitrate",
       true,
       "gop-size",
       {{"rc-mode", "cbr"}, {"bframes", "0"}, {"zerolatency", "true"}}},
  };
  return list;
}

Result<std::unique_ptr<HwH264Encoder>> make_h264_encoder(const std::vector<H264Element>& candidates,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::int32_t fps, std::uint32_t bit_rate) {
  if (auto r = init_gstreamer(); !r) return r.error();
  if (width == 0 || height == 0 || fps <= 0) {
    return Error(fmt::format("参数无效: {}x{} @ {}", width, height, fps));
  }
  std::string tried;
  auto& known = probe_results();
  for (const auto& candidate : candidates) {
    bool probed_before = false;
    {
      std::lock_guard lock(known.m);
      if (auto it = known.failed.find(candidate.factory); it != known.failed.end()) {
        tried += (tried.empty() ? "" : "; ") + candidate.factory + ": " + it->second;
        continue;
      }
      probed_before = known.working.count(candidate.factory) != 0;
    }
    auto r = try_element(candidate, width, height, fps, bit_rate, !probed_before);
    {
      std::lock_guard lock(known.m);
      if (r) {
        known.working.insert(candidate.factory);
      } else if (!probed_before) {
        known.failed.emplace(candidate.factory, r.error().text);
      }
    }
    if (r) return r;
    tried += (tried.empty() ? "" : "; ") + candidate.factory + ": " + r.error().text;
  }
  return Error(candidates.empty() ? std::string("没有候选编码器") : tried);
}

}  // namespace zarvo::platform::gst

namespace zarvo::platform {

Result<std::unique_ptr<HwH264Encoder>> make_hw_h264_encoder(std::uint32_t width,
                                                            std::uint32_t height, std::int32_t fps,
                                                            std::uint32_t bit_rate) {
  return gst::make_h264_encoder(gst::hardware_h264_elements(), width, height, fps, bit_rate);
}

std::string hw_h264_family() { return "VA-API/NVENC"; }

}  // namespace zarvo::platform
