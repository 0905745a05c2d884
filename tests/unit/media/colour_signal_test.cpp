// The stream says what colours it carries: every SPS states full-range BT.601, and a standard
// decoder (libav through GStreamer, which honours the VUI) shows the colours that went in.
#include "encode/colour_signal.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/codecparsers/gsth264parser.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encode/openh264_encoder.h"
#include "platform/linux/h264_gst_hw.h"

namespace zarvo {
namespace {

// ---- SPS built field by field, for cases our encoders do not make ----

class Bits {
 public:
  void u(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  void ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(0, len);
    for (int i = len; i >= 0; --i) bit((x >> i) & 1);
  }
  void se(std::int32_t v) { ue(v > 0 ? 2 * v - 1 : -2 * v); }
  // NAL unit with start code: stop bit, byte alignment, emulation prevention.
  std::vector<std::uint8_t> sps_nal() {
    bit(1);
    while (n_ % 8) bit(0);
    std::vector<std::uint8_t> out{0, 0, 0, 1, 0x67};
    int zeros = 0;
    for (std::uint8_t b : bytes_) {
      if (zeros >= 2 && b <= 3) out.push_back(3), zeros = 0;
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(std::uint32_t b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t n_ = 0;
};

// Baseline 1280x720, no VUI.
std::vector<std::uint8_t> baseline_without_vui() {
  Bits b;
  b.u(66, 8), b.u(0xc0, 8), b.u(31, 8), b.ue(0);
  b.ue(0), b.ue(2);  // frame num, POC type 2
  b.ue(1), b.u(0, 1), b.ue(79), b.ue(44), b.u(1, 1), b.u(1, 1), b.u(0, 1);
  b.u(0, 1);  // no VUI
  return b.sps_nal();
}

// High profile with scaling lists, POC type 1, cropping, and a VUI with everything around the
// video signal: extended SAR, overscan, limited-range BT.709, chroma location, timing whose
// values need emulation prevention, NAL HRD, bitstream restriction.
std::vector<std::uint8_t> high_with_full_vui() {
  Bits b;
  b.u(100, 8), b.u(0, 8), b.u(40, 8), b.ue(1);
  b.ue(1), b.ue(0), b.ue(0), b.u(0, 1);  // 4:2:0, 8 bit
  b.u(1, 1);                             // scaling matrix present
  for (int i = 0; i < 8; ++i) {
    b.u(i % 3 == 0 ? 1 : 0, 1);
    if (i % 3 == 0) {
      const int n = i < 6 ? 16 : 64;
      for (int j = 0; j < n; ++j) b.se(j == 0 ? 8 : (j % 2 ? 1 : -1));
    }
  }
  b.ue(4), b.ue(1), b.u(0, 1), b.se(-2), b.se(3), b.ue(2), b.se(1), b.se(-1);
  b.ue(3), b.u(0, 1), b.ue(119), b.ue(67), b.u(1, 1), b.u(1, 1);
  b.u(1, 1), b.ue(0), b.ue(0), b.ue(0), b.ue(4);  // cropping 1920x1080
  b.u(1, 1);                                      // VUI
  b.u(1, 1), b.u(255, 8), b.u(4, 16), b.u(3, 16);
  b.u(1, 1), b.u(1, 1);
  b.u(1, 1), b.u(5, 3), b.u(0, 1), b.u(1, 1), b.u(1, 8), b.u(1, 8), b.u(1, 8);
  b.u(1, 1), b.ue(1), b.ue(1);
  b.u(1, 1), b.u(1, 32), b.u(0x100, 32), b.u(1, 1);
  b.u(1, 1);  // NAL HRD
  b.ue(0), b.u(4, 4), b.u(6, 4), b.ue(2999), b.ue(11999), b.u(1, 1);
  b.u(23, 5), b.u(23, 5), b.u(23, 5), b.u(24, 5);
  b.u(0, 1);  // no VCL HRD
  b.u(1, 1);  // low_delay_hrd_flag
  b.u(0, 1);  // pic_struct
  b.u(1, 1), b.u(1, 1), b.ue(2), b.ue(1), b.ue(16), b.ue(16), b.ue(0), b.ue(4);
  return b.sps_nal();
}

// ---- An independent reading: GStreamer's H.264 parser ----

std::optional<GstH264SPS> gst_parse_sps(const std::vector<std::uint8_t>& annexb) {
  GstH264NalParser* parser = gst_h264_nal_parser_new();
  GstH264NalUnit nalu;
  std::optional<GstH264SPS> out;
  if (gst_h264_parser_identify_nalu_unchecked(parser, annexb.data(), 0,
                                              static_cast<guint>(annexb.size()),
                                              &nalu) == GST_H264_PARSER_OK) {
    GstH264SPS sps;
    if (gst_h264_parse_sps(&nalu, &sps) == GST_H264_PARSER_OK) {
      out = sps;
      gst_h264_sps_clear(&sps);
    }
  }
  gst_h264_nal_parser_free(parser);
  return out;
}

// Everything but the video signal type is what it was.
void expect_same_apart_from_colours(const GstH264SPS& a, const GstH264SPS& b) {
  EXPECT_EQ(a.profile_idc, b.profile_idc);
  EXPECT_EQ(a.level_idc, b.level_idc);
  EXPECT_EQ(a.chroma_format_idc, b.chroma_format_idc);
  EXPECT_EQ(0, std::memcmp(a.scaling_lists_4x4, b.scaling_lists_4x4, sizeof a.scaling_lists_4x4));
  EXPECT_EQ(0, std::memcmp(a.scaling_lists_8x8, b.scaling_lists_8x8, sizeof a.scaling_lists_8x8));
  EXPECT_EQ(a.log2_max_frame_num_minus4, b.log2_max_frame_num_minus4);
  EXPECT_EQ(a.pic_order_cnt_type, b.pic_order_cnt_type);
  EXPECT_EQ(a.offset_for_non_ref_pic, b.offset_for_non_ref_pic);
  EXPECT_EQ(a.num_ref_frames_in_pic_order_cnt_cycle, b.num_ref_frames_in_pic_order_cnt_cycle);
  EXPECT_EQ(a.num_ref_frames, b.num_ref_frames);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.frame_cropping_flag, b.frame_cropping_flag);
  EXPECT_EQ(a.frame_crop_bottom_offset, b.frame_crop_bottom_offset);
  const GstH264VUIParams &u = a.vui_parameters, &v = b.vui_parameters;
  EXPECT_EQ(u.aspect_ratio_idc, v.aspect_ratio_idc);
  EXPECT_EQ(u.sar_width, v.sar_width);
  EXPECT_EQ(u.sar_height, v.sar_height);
  EXPECT_EQ(u.overscan_info_present_flag, v.overscan_info_present_flag);
  EXPECT_EQ(u.chroma_loc_info_present_flag, v.chroma_loc_info_present_flag);
  EXPECT_EQ(u.timing_info_present_flag, v.timing_info_present_flag);
  EXPECT_EQ(u.num_units_in_tick, v.num_units_in_tick);
  EXPECT_EQ(u.time_scale, v.time_scale);
  EXPECT_EQ(u.nal_hrd_parameters_present_flag, v.nal_hrd_parameters_present_flag);
  EXPECT_EQ(u.nal_hrd_parameters.bit_rate_value_minus1[0],
            v.nal_hrd_parameters.bit_rate_value_minus1[0]);
  EXPECT_EQ(u.low_delay_hrd_flag, v.low_delay_hrd_flag);
  EXPECT_EQ(u.bitstream_restriction_flag, v.bitstream_restriction_flag);
  EXPECT_EQ(u.max_dec_frame_buffering, v.max_dec_frame_buffering);
}

struct SpsCase {
  const char* name;
  std::function<std::vector<std::uint8_t>()> make;
};

class SpsRewrite : public testing::TestWithParam<SpsCase> {};

TEST_P(SpsRewrite, StatesTheSignalAndKeepsTheRest) {
  std::vector<std::uint8_t> au = GetParam().make();
  const auto before = gst_parse_sps(au);
  ASSERT_TRUE(before) << "the fixture itself does not parse";
  signal_colours(au);
  const auto after = gst_parse_sps(au);
  ASSERT_TRUE(after);
  const GstH264VUIParams& vui = after->vui_parameters;
  EXPECT_TRUE(after->vui_parameters_present_flag);
  EXPECT_TRUE(vui.video_signal_type_present_flag);
  EXPECT_TRUE(vui.video_full_range_flag);
  EXPECT_TRUE(vui.colour_description_present_flag);
  EXPECT_EQ(vui.colour_primaries, 6);
  EXPECT_EQ(vui.transfer_characteristics, 6);
  EXPECT_EQ(vui.matrix_coefficients, 6);
  expect_same_apart_from_colours(*before, *after);
  EXPECT_EQ(read_colour_signal(au), kScreenColours);

  // Once is enough: a second pass changes nothing.
  auto again = au;
  signal_colours(again);
  EXPECT_EQ(again, au);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpsRewrite,
                         testing::Values(SpsCase{"BaselineWithoutVui", baseline_without_vui},
                                         SpsCase{"HighWithEveryVuiPart", high_with_full_vui}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(SpsRewrite, OtherUnitsAndUnreadableSpsStayAsTheyAre) {
  // A PPS and a slice: no SPS, nothing to do.
  std::vector<std::uint8_t> no_sps{0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 1, 0x65, 0x88, 0x84};
  auto copy = no_sps;
  signal_colours(copy);
  EXPECT_EQ(copy, no_sps);
  EXPECT_EQ(read_colour_signal(no_sps), std::nullopt);
  // An SPS cut short is left alone, and so is everything behind it.
  std::vector<std::uint8_t> cut{0, 0, 0, 1, 0x67, 0x42, 0xc0};
  copy = cut;
  signal_colours(copy);
  EXPECT_EQ(copy, cut);
  EXPECT_EQ(read_colour_signal(cut), std::nullopt);
  // Without a VUI the H.264 defaults hold: limited range, nothing specified.
  EXPECT_EQ(read_colour_signal(baseline_without_vui()), (ColourSignal{false, 2, 2, 2}));
}

// ---- Decoded by libav through GStreamer, as a browser or player would ----

constexpr std::array<std::array<std::uint8_t, 3>, 6> kBarsRgb{
    {{220, 40, 40}, {40, 200, 40}, {40, 60, 220}, {220, 200, 40}, {200, 40, 200}, {40, 200, 200}}};
constexpr std::size_t kW = 480, kH = 320, kBar = kW / kBarsRgb.size();

BgraFrame bars() {
  BgraFrame f{std::vector<std::uint8_t>(kW * kH * 4), kW, kH};
  for (std::size_t y = 0; y < kH; ++y) {
    for (std::size_t x = 0; x < kW; ++x) {
      const auto& c = kBarsRgb[x / kBar];
      std::uint8_t* p = &f.pixels[(y * kW + x) * 4];
      p[0] = c[2], p[1] = c[1], p[2] = c[0], p[3] = 255;
    }
  }
  return f;
}

struct Decoded {
  std::vector<std::uint8_t> rgb;  // kW * kH * 3
  std::string colorimetry;        // of the decoder's output
};

// h264parse ! avdec_h264 ! videoconvert ! RGB: the converter follows the colorimetry the
// decoder read from the stream.
std::optional<Decoded> decode_with_libav(const std::vector<std::uint8_t>& stream) {
  GError* err = nullptr;
  GstElement* pipe = gst_parse_launch(
      "appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au ! h264parse ! "
      "avdec_h264 name=dec ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false",
      &err);
  if (pipe == nullptr) {
    if (err) g_error_free(err);
    return std::nullopt;
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
  GstElement* dec = gst_bin_get_by_name(GST_BIN(pipe), "dec");
  gst_element_set_state(pipe, GST_STATE_PLAYING);
  GstBuffer* buf = gst_buffer_new_memdup(stream.data(), stream.size());
  gst_app_src_push_buffer(GST_APP_SRC(src), buf);
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  std::optional<Decoded> out;
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
  if (sample != nullptr) {
    GstVideoInfo info;
    GstMapInfo map;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ)) {
      Decoded d;
      for (std::size_t y = 0; y < kH; ++y) {
        const std::uint8_t* row = map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        d.rgb.insert(d.rgb.end(), row, row + kW * 3);
      }
      gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
      GstPad* pad = gst_element_get_static_pad(dec, "src");
      GstCaps* caps = gst_pad_get_current_caps(pad);
      if (caps != nullptr) {
        const gchar* c = gst_structure_get_string(gst_caps_get_structure(caps, 0), "colorimetry");
        d.colorimetry = c ? c : "";
        gst_caps_unref(caps);
      }
      gst_object_unref(pad);
      out = std::move(d);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipe, GST_STATE_NULL);
  for (GstElement* e : {src, sink, dec, pipe}) gst_object_unref(e);
  return out;
}

// The first access unit (a key frame with its parameter sets) of the bars picture.
using Encode = std::function<std::optional<std::vector<std::uint8_t>>(const BgraFrame&)>;

std::optional<std::vector<std::uint8_t>> software(const BgraFrame& f) {
  auto enc = OpenH264Encoder::create(2'000'000, 30);
  if (!enc) return std::nullopt;
  auto au = enc->encode_frame(f);
  if (!au) return std::nullopt;
  return *au;
}

std::optional<std::vector<std::uint8_t>> gstreamer_path(const BgraFrame& f) {
  // GStreamer's OpenH264 element stands in for VA-API/NVENC, as in the other pipeline tests.
  const platform::gst::H264Element stand_in{
      "openh264enc", "stand-in", "bitrate", false, "gop-size", {{"rate-control", "bitrate"}}};
  auto enc = platform::gst::make_h264_encoder({stand_in}, kW, kH, 30, 2'000'000);
  if (!enc) return std::nullopt;
  for (int i = 0; i < 100; ++i) {  // output may trail input by a picture or two
    auto r = (*enc)->encode(f.pixels.data(), kW, kH);
    if (!r) return std::nullopt;
    if (!r->empty()) return r->front();
    g_usleep(10'000);
  }
  return std::nullopt;
}

struct PathCase {
  const char* name;
  Encode encode;
};

class DecodedColours : public testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    GstElementFactory* f = gst_element_factory_find("avdec_h264");
    if (f == nullptr) GTEST_SKIP() << "no avdec_h264 (Debian package gstreamer1.0-libav)";
    gst_object_unref(f);
  }
};

TEST_P(DecodedColours, AreTheOnesThatWentIn) {
  const BgraFrame picture = bars();
  auto au = GetParam().encode(picture);
  if (!au && std::string(GetParam().name) == "GStreamerPath") {
    GTEST_SKIP() << "no openh264enc element";
  }
  ASSERT_TRUE(au);
  EXPECT_EQ(read_colour_signal(*au), kScreenColours);
  auto d = decode_with_libav(*au);
  ASSERT_TRUE(d);
  // Range 0-255, BT.601 matrix ("1:4:..."): what the decoder read from the stream.
  EXPECT_EQ(d->colorimetry.rfind("1:4:", 0), 0u) << d->colorimetry;
  for (std::size_t i = 0; i < kBarsRgb.size(); ++i) {
    const std::uint8_t* px = &d->rgb[((kH / 2) * kW + i * kBar + kBar / 2) * 3];
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(px[c], kBarsRgb[i][c], 6) << "bar " << i << " channel " << c;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DecodedColours,
                         testing::Values(PathCase{"OpenH264", software},
                                         PathCase{"GStreamerPath", gstreamer_path}),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarvo
