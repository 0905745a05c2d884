// The GStreamer hardware-encoder pipeline, with GStreamer's OpenH264 element standing in for the
// VA-API/NVENC element (there is no such device on the build machines), and its clean failure.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "decode/decoder.h"
#include "media_util.h"
#include "platform/linux/h264_gst_hw.h"

namespace zarvo {
namespace {

using platform::gst::H264Element;
using platform::gst::make_h264_encoder;
using test::desktop_picture;
using test::nal_types;

const H264Element kStandIn{"openh264enc", "OpenH264 (stand-in)",        "bitrate", false,
                           "gop-size",    {{"rate-control", "bitrate"}}};

bool has(const std::vector<int>& v, int t) { return std::find(v.begin(), v.end(), t) != v.end(); }

// SPS and PPS come before the IDR slice (an access unit delimiter may lead).
void expect_parameter_sets_first(const std::vector<int>& t) {
  auto pos = [&](int type) { return std::find(t.begin(), t.end(), type) - t.begin(); };
  ASSERT_TRUE(has(t, 7) && has(t, 8) && has(t, 5));
  EXPECT_LT(pos(7), pos(5));
  EXPECT_LT(pos(8), pos(5));
}

// Encodes pictures until n access units have come out (output may trail input), bounded.
EncodedChunks encode_until(HwH264Encoder& enc, std::size_t n, std::size_t w, std::size_t h,
                           std::size_t seed) {
  EncodedChunks all;
  for (int i = 0; i < 200 && all.size() < n; ++i) {
    const BgraFrame f = desktop_picture(w, h, seed + std::size_t(i));
    auto r = enc.encode(f.pixels.data(), w, h);
    EXPECT_TRUE(r.ok()) << r.error().text;
    if (!r) break;
    for (auto& c : *r) all.push_back(std::move(c));
    if (all.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return all;
}

TEST(GstEncoder, ByteStreamAccessUnitsWithParameterSetsBeforeKeyFrames) {
  ::testing::internal::CaptureStdout();
  auto enc = make_h264_encoder({kStandIn}, 320, 240, 30, 2'000'000);
  std::string out = ::testing::internal::GetCapturedStdout();
  if (!enc && enc.error().text.find("没有此元素") != std::string::npos) {
    GTEST_SKIP() << "no openh264enc element";
  }
  ASSERT_TRUE(enc.ok()) << enc.error().text;
  EXPECT_EQ(out, "[OpenH264 (stand-in)] 属性设置: 元素=openh264enc 失败项=[]\n");
  EXPECT_EQ((*enc)->backend_name(), "OpenH264 (stand-in)");

  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok());
  EncodedChunks first = encode_until(**enc, 5, 320, 240, 0);
  ASSERT_GE(first.size(), 5u);
  // The first picture after start is a key frame with its parameter sets in front.
  expect_parameter_sets_first(nal_types(first[0]));
  for (std::size_t i = 1; i < first.size(); ++i) EXPECT_FALSE(has(nal_types(first[i]), 5)) << i;
  for (const auto& au : first) {  // one access unit per chunk: each gives one picture
    auto pic = dec->decode(au);
    ASSERT_TRUE(pic.ok()) << pic.error().text;
    EXPECT_TRUE(pic->has_value());
  }

  // A requested key frame arrives, again behind its parameter sets.
  (*enc)->request_key_frame();
  EncodedChunks after = encode_until(**enc, 3, 320, 240, 50);
  bool key_seen = false;
  for (const auto& au : after) {
    auto t = nal_types(au);
    if (has(t, 5)) {
      key_seen = true;
      expect_parameter_sets_first(t);
    }
  }
  EXPECT_TRUE(key_seen);

  // A picture of another size is refused; the encoder carries on.
  const BgraFrame wrong = desktop_picture(64, 64);
  EXPECT_FALSE((*enc)->encode(wrong.pixels.data(), 64, 64).ok());
  EXPECT_FALSE(encode_until(**enc, 1, 320, 240, 80).empty());
}

TEST(GstEncoder, MissingElementsFailCleanlyNamingEachCandidate) {
  const H264Element missing{"zarvo-no-such-enc", "X", "bitrate", true, "gop", {}};
  auto enc = make_h264_encoder({missing, missing}, 640, 480, 30, 2'000'000);
  ASSERT_FALSE(enc.ok());
  EXPECT_NE(enc.error().text.find("zarvo-no-such-enc: "), std::string::npos) << enc.error().text;
  EXPECT_FALSE(make_h264_encoder({}, 640, 480, 30, 2'000'000).ok());
  EXPECT_FALSE(make_h264_encoder({kStandIn}, 0, 480, 30, 2'000'000).ok());
}

// What a candidate did is kept for the process: the streaming loop makes a new encoder at every
// size change, and a candidate that failed (a probe can take seconds) is not built again.
TEST(GstEncoder, AFailedCandidateIsNotTriedAgain) {
  // videoconvert in the encoder's place: built and configured, then its output cannot be linked
  // to the H.264 parser.
  const H264Element broken{"videoconvert", "Broken", "no-bitrate", true, "no-gop", {}};
  ::testing::internal::CaptureStdout();
  auto first = make_h264_encoder({broken}, 320, 240, 30, 2'000'000);
  const std::string tried = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(tried.find("[Broken] 属性设置"), std::string::npos) << tried;

  ::testing::internal::CaptureStdout();
  auto second = make_h264_encoder({broken}, 640, 480, 30, 2'000'000);
  const std::string again = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(again, "") << "the candidate was built again";
  EXPECT_EQ(second.error().text, first.error().text);
}

}  // namespace
}  // namespace zarvo
