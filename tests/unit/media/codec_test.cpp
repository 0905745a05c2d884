// Software H.264 round trips, key frames, odd sizes, the encoder front's choice and its log lines,
// and the decoder's handling of bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "capture/capturer.h"
#include "capture/score_pattern.h"
#include "decode/decoder.h"
#include "encode/any_encoder.h"
#include "encode/openh264_encoder.h"
#include "media_util.h"
#include "yuv/convert.h"

namespace zarvo {
namespace {

using test::desktop_picture;
using test::nal_types;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

OpenH264Encoder make_sw(std::size_t w, std::size_t h) {
  auto e = OpenH264Encoder::create(bit_rate_for(w, h, 30), 30.0f);
  EXPECT_TRUE(e.ok());
  return std::move(e).value();
}

// Mean absolute difference of the colour bytes, over the w x h top-left area.
double mean_colour_diff(const BgraFrame& a, const BgraFrame& b, std::size_t w, std::size_t h) {
  double sum = 0;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) {
        sum += std::abs(int(a.pixels[(y * a.width + x) * 4 + k]) -
                        int(b.pixels[(y * b.width + x) * 4 + k]));
      }
    }
  }
  return sum / double(w * h * 3);
}

TEST(BitRate, FollowsAreaWithinBounds) {
  struct Case {
    std::uint64_t w, h, expected;
  };
  for (const Case& c :
       {Case{1280, 800, 3'072'000}, Case{1920, 1080, 6'220'800}, Case{2880, 1800, 15'552'000},
        Case{800, 500, 2'000'000}, Case{640, 480, 2'000'000}, Case{3840, 2160, 16'000'000},
        Case{0, 0, 2'000'000}}) {
    EXPECT_EQ(bit_rate_for(c.w, c.h, 30), c.expected) << c.w << "x" << c.h;
  }
}

TEST(SoftwareEncoder, TestPictureSurvivesEncodeAndDecode) {
  const BgraFrame pic = test_pattern(1280, 1'700'000'000'000);
  auto enc = make_sw(pic.width, pic.height);
  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok()) << dec.error().text;

  BgraFrame back;
  for (int i = 0; i < 3; ++i) {  // a few pictures, so P pictures are checked too
    auto au = enc.encode_bgra(pic.pixels.data(), pic.width, pic.height);
    ASSERT_TRUE(au.ok()) << au.error().text;
    if (au->empty()) continue;  // skipped by rate control
    auto out = dec->decode(*au);
    ASSERT_TRUE(out.ok()) << out.error().text;
    ASSERT_TRUE(out->has_value()) << "picture " << i;
    back = i420_to_bgra(**out);
    ASSERT_EQ(back.width, pic.width);
    ASSERT_EQ(back.height, pic.height);
    // Flat bars: only the bar edges and the conversion's rounding move a little.
    EXPECT_LT(mean_colour_diff(pic, back, pic.width, pic.height), 2.0) << "picture " << i;
    // Inside a bar (away from its edges) colours are within a few levels.
    int worst = 0;
    for (std::size_t x = 10; x < pic.width; x += 40) {
      for (std::size_t y = 24; y < pic.height - 8; y += 37) {  // below the stamp
        for (int k = 0; k < 3; ++k) {
          worst = std::max(worst, std::abs(int(pic.pixels[(y * pic.width + x + 10) * 4 + k]) -
                                           int(back.pixels[(y * pic.width + x + 10) * 4 + k])));
        }
      }
    }
    EXPECT_LE(worst, 6) << "picture " << i;
    // The time stamp reads back exactly.
    EXPECT_EQ(read_stamp(back.pixels.data(), back.width, back.height, back.width * 4),
              static_cast<std::uint32_t>(1'700'000'000'000)) << "picture " << i;
  }
}

TEST(SoftwareEncoder, FirstPictureAndForcedKeyFramesAreIdrWithParameterSets) {
  auto enc = make_sw(640, 400);
  const BgraFrame a = desktop_picture(640, 400, 0);
  auto first = enc.encode_bgra(a.pixels.data(), 640, 400);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(nal_types(*first), (std::vector<int>{7, 8, 5}));

  for (std::size_t i = 1; i < 6; ++i) {
    const BgraFrame f = desktop_picture(640, 400, i * 3);
    auto au = enc.encode_bgra(f.pixels.data(), 640, 400);
    ASSERT_TRUE(au.ok());
    for (int t : nal_types(*au)) EXPECT_NE(t, 5) << "unrequested IDR at picture " << i;
  }
  enc.force_key_frame();
  const BgraFrame f = desktop_picture(640, 400, 99);
  auto key = enc.encode_bgra(f.pixels.data(), 640, 400);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(nal_types(*key), (std::vector<int>{7, 8, 5}));
  // Only that one picture.
  auto next = enc.encode_bgra(f.pixels.data(), 640, 400);
  ASSERT_TRUE(next.ok());
  for (int t : nal_types(*next)) EXPECT_NE(t, 5);
}

// Odd sizes are padded to even with the last column/row repeated: every source pixel arrives.
class OddSize : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(OddSize, NoPixelLostAndPaddingRepeatsTheEdge) {
  const auto [w, h] = GetParam();
  const BgraFrame pic = desktop_picture(w, h);
  auto enc = make_sw(w, h);
  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok());
  auto au = enc.encode_bgra(pic.pixels.data(), w, h);
  ASSERT_TRUE(au.ok()) << au.error().text;
  auto out = dec->decode(*au);
  ASSERT_TRUE(out.ok() && out->has_value());
  const BgraFrame back = i420_to_bgra(**out);
  EXPECT_EQ(back.width, (w + 1) & ~std::size_t{1});
  EXPECT_EQ(back.height, (h + 1) & ~std::size_t{1});
  EXPECT_LT(mean_colour_diff(pic, back, w, h), 4.0);
  if (back.width > w) {  // the extra column looks like the last one
    double d = 0;
    for (std::size_t y = 0; y < h; ++y) {
      for (int k = 0; k < 3; ++k) {
        d += std::abs(int(back.pixels[(y * back.width + w) * 4 + k]) -
                      int(back.pixels[(y * back.width + w - 1) * 4 + k]));
      }
    }
    EXPECT_LT(d / double(h * 3), 8.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, OddSize,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{641, 481},
                                           std::pair<std::size_t, std::size_t>{640, 481},
                                           std::pair<std::size_t, std::size_t>{1279, 800},
                                           std::pair<std::size_t, std::size_t>{1280, 831},
                                           std::pair<std::size_t, std::size_t>{33, 17}));

TEST(SoftwareEncoder, BadPicturesGiveAnErrorAndTheEncoderGoesOn) {
  auto enc = make_sw(640, 480);
  const BgraFrame ok_pic = desktop_picture(640, 480);
  std::vector<std::uint8_t> big(3842 * 2160 * 4, 128);

  auto zero = enc.encode_bgra(ok_pic.pixels.data(), 0, 480);
  ASSERT_FALSE(zero.ok());
  auto too_big = enc.encode_bgra(big.data(), 3842, 2160);
  ASSERT_FALSE(too_big.ok());
  EXPECT_NE(too_big.error().text.find("3842x2160"), std::string::npos) << too_big.error().text;
  BgraFrame short_frame{std::vector<std::uint8_t>(100), 640, 480};
  EXPECT_FALSE(enc.encode_frame(short_frame).ok());

  auto good = enc.encode_bgra(ok_pic.pixels.data(), 640, 480);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(nal_types(*good), (std::vector<int>{7, 8, 5}));
  // Upright 2160 x 3840 is within the limit.
  std::vector<std::uint8_t> upright(2160 * 3840 * 4, 90);
  EXPECT_TRUE(enc.encode_bgra(upright.data(), 2160, 3840).ok());
}

// A borrowed picture is converted band by band (and padded when odd): the codec must get exactly
// what converting the whole padded picture gives.
TEST(SoftwareEncoder, BorrowedPicturesEncodeLikeTheirPaddedOwnedCopy) {
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{320, 200}, {333, 171}, {64, 15}}) {
    const BgraFrame pic = desktop_picture(w, h, w);
    const std::size_t ew = (w + 1) & ~std::size_t{1}, eh = (h + 1) & ~std::size_t{1};
    BgraFrame padded{std::vector<std::uint8_t>(ew * eh * 4), ew, eh};
    for (std::size_t y = 0; y < eh; ++y) {
      for (std::size_t x = 0; x < ew; ++x) {
        std::memcpy(&padded.pixels[(y * ew + x) * 4],
                    &pic.pixels[(std::min(y, h - 1) * w + std::min(x, w - 1)) * 4], 4);
      }
    }
    auto a = make_sw(w, h), b = make_sw(w, h);
    EXPECT_FALSE(b.encode_frame(BgraFrame{std::vector<std::uint8_t>(w * h * 4 - 1), w, h}).ok());
    for (int i = 0; i < 2; ++i) {
      auto x = a.encode_i420(bgra_to_i420(padded));
      auto y = b.encode_bgra(pic.pixels.data(), w, h);
      ASSERT_TRUE(x.ok() && y.ok());
      EXPECT_EQ(*x, *y) << w << "x" << h << " picture " << i;
    }
  }
}

TEST(SoftwareEncoder, SizeChangeReconfiguresWithAKeyFrame) {
  auto enc = make_sw(640, 400);
  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok());
  for (auto [w, h] : {std::pair<std::size_t, std::size_t>{640, 400}, {320, 200}}) {
    const BgraFrame f = desktop_picture(w, h);
    auto au = enc.encode_bgra(f.pixels.data(), w, h);
    ASSERT_TRUE(au.ok());
    EXPECT_EQ(nal_types(*au), (std::vector<int>{7, 8, 5}));
    auto out = dec->decode(*au);
    ASSERT_TRUE(out.ok() && out->has_value());
    EXPECT_EQ((*out)->width, w);
    EXPECT_EQ((*out)->height, h);
  }
}

// What the codec writes to stderr while `fn` runs (it reports a refused setting only there).
template <typename Fn>
std::string codec_stderr(Fn fn) {
  std::fflush(stderr);
  char path[] = "/tmp/zarvo-codec-stderr-XXXXXX";
  const int file = mkstemp(path);
  const int saved = dup(2);
  dup2(file, 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text(static_cast<std::size_t>(lseek(file, 0, SEEK_END)), '\0');
  pread(file, text.data(), text.size(), 0);
  close(file);
  unlink(path);
  return text;
}

TEST(SoftwareEncoder, RatesAboveSixteenMegabitsAreTakenWithoutError) {
  // The codec shares a rate out in floats: an odd rate above 2^24 bit/s once came back one above
  // the ceiling set with it, and the codec refused the change. Up and down, the moving picture
  // spends what it is given.
  constexpr std::size_t kW = 1280, kH = 800;
  auto made = OpenH264Encoder::create(2'000'000, 30.0f);
  ASSERT_TRUE(made.ok());
  OpenH264Encoder enc = std::move(made).value();
  std::uint32_t stamp = 0;
  auto bytes_of = [&](int pictures) {
    std::size_t total = 0;
    for (int i = 0; i < pictures; ++i) {
      auto au = enc.encode_frame(score_pattern(kW, kH, stamp));
      stamp += 33;  // milliseconds: 30 pictures a second
      EXPECT_TRUE(au.ok());
      if (au.ok()) total += au->size();
    }
    return total;
  };
  bytes_of(15);
  const std::size_t low = bytes_of(15);
  for (std::uint32_t rate : {18'195'215u, 20'144'087u, 17'000'001u}) {
    const std::string said = codec_stderr([&] { enc.set_rate(rate, 30.0f); });
    EXPECT_EQ(said.find("Error"), std::string::npos) << rate << ": " << said;
  }
  bytes_of(15);
  const std::size_t high = bytes_of(15);
  EXPECT_GT(high, 3 * low) << "2 Mbit/s: " << low << " bytes, then 17 Mbit/s: " << high;
}

TEST(Decoder, BadInputGivesNoPictureAndDoesNotSpoilTheStream) {
  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok());
  auto empty = dec->decode({});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->has_value());

  std::vector<std::uint8_t> junk{0, 0, 0, 1, 0x65, 0xff, 0x12, 0x00, 0x33};
  auto r = dec->decode(junk);  // a slice with no parameter sets
  EXPECT_TRUE(!r.ok() || !r->has_value());
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t(i * 131 + 7);
  auto r2 = dec->decode(noise);
  EXPECT_TRUE(!r2.ok() || !r2->has_value());

  auto enc = make_sw(320, 200);
  const BgraFrame f = desktop_picture(320, 200);
  auto au = enc.encode_bgra(f.pixels.data(), 320, 200);
  ASSERT_TRUE(au.ok());
  auto good = dec->decode(*au);
  ASSERT_TRUE(good.ok()) << good.error().text;
  ASSERT_TRUE(good->has_value());
  EXPECT_EQ((*good)->width, 320u);
}

TEST(Decoder, PFramesWithoutTheirKeyFrameGiveNoPicture) {
  auto enc = make_sw(320, 200);
  std::vector<std::vector<std::uint8_t>> aus;
  for (std::size_t i = 0; i < 4; ++i) {
    const BgraFrame f = desktop_picture(320, 200, i * 5);
    auto au = enc.encode_bgra(f.pixels.data(), 320, 200);
    ASSERT_TRUE(au.ok());
    aus.push_back(*au);
  }
  auto dec = Decoder::create();
  ASSERT_TRUE(dec.ok());
  for (std::size_t i = 1; i < aus.size(); ++i) {
    if (aus[i].empty()) continue;
    auto r = dec->decode(aus[i]);
    EXPECT_TRUE(!r.ok() || !r->has_value()) << "picture " << i;
  }
}

// ---- encoder front ----

TEST(AnyEncoder, SwEncForcesSoftwareWithItsLine) {
  ScopedEnv env("ZARVO_SW_ENC", "1");
  ::testing::internal::CaptureStdout();
  auto enc = AnyEncoder::create(640, 480, 30);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(enc.ok());
  EXPECT_FALSE(enc->is_hardware());
  EXPECT_EQ(out, "[被控] ZARVO_SW_ENC=1，使用软编码\n");

  const BgraFrame f = desktop_picture(640, 480);
  auto chunks = enc->encode_bgra(f.pixels.data(), 640, 480);
  ASSERT_TRUE(chunks.ok());
  ASSERT_EQ(chunks->size(), 1u);
  EXPECT_EQ(nal_types(chunks->front()), (std::vector<int>{7, 8, 5}));
  enc->request_key_frame();
  auto key = enc->encode_frame(f);
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(key->size(), 1u);
  EXPECT_EQ(nal_types(key->front()), (std::vector<int>{7, 8, 5}));
}

// Where no hardware encoder exists (as on the build machines) the front falls back to software
// with its line; "true", "0" and unset do not force software.
class HardwareFirst : public ::testing::TestWithParam<const char*> {};

TEST_P(HardwareFirst, FallsBackToSoftwareWhenNoDeviceExists) {
  ScopedEnv env("ZARVO_SW_ENC", GetParam());
  ::testing::internal::CaptureStdout();
  auto enc = AnyEncoder::create(1920, 1080, 30);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(enc.ok());
  if (enc->is_hardware()) {
    EXPECT_NE(out.find("硬件编码 (1920x1080, 6220 kbps)\n"), std::string::npos) << out;
    GTEST_SKIP() << "this machine has a hardware encoder: " << out;
  }
  const std::string prefix = "[被控] VA-API/NVENC 硬编不可用（";
  ASSERT_EQ(out.rfind(prefix), out.find("[被控]")) << out;
  EXPECT_NE(out.find(prefix), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("），回退软编\n")) << out;
  EXPECT_EQ(out.find("ZARVO_SW_ENC"), std::string::npos);
  const BgraFrame f = desktop_picture(1920, 1080);
  auto chunks = enc->encode_bgra(f.pixels.data(), 1920, 1080);
  ASSERT_TRUE(chunks.ok());
  EXPECT_EQ(chunks->size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(SwEncValues, HardwareFirst,
                         ::testing::Values(static_cast<const char*>(nullptr), "true", "0", "1 "));

}  // namespace
}  // namespace zarvo
