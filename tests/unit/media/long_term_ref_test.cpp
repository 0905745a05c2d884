// Repair by long-term reference between the software encoder and the repairable decoder: pictures
// lost on the way are made good by a P picture that refers to a long-term reference the receiver
// confirmed, not by a key frame. The key frame itself counts as confirmed.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "capture/score_pattern.h"
#include "decode/decoder.h"
#include "encode/openh264_encoder.h"
#include "media_util.h"
#include "yuv/convert.h"

namespace zarvo {
namespace {

using test::nal_types;

bool is_idr(const std::vector<std::uint8_t>& au) {
  for (int t : nal_types(au)) {
    if (t == 5) return true;
  }
  return false;
}

// Luma PSNR of a decoded picture against the 4:2:0 form of what was encoded.
double luma_psnr(const I420View& got, const I420Frame& want) {
  double se = 0;
  for (std::size_t y = 0; y < want.height; ++y) {
    for (std::size_t x = 0; x < want.width; ++x) {
      const double d = double(got.y[y * got.stride_y + x]) - double(want.y[y * want.width + x]);
      se += d * d;
    }
  }
  const double mse = se / double(want.width * want.height);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Delivery {
  int key_frames = 0;  // IDR pictures sent, the first included
  int shown = 0;       // intact pictures the receiver showed
  int first_shown_after_loss = -1;
  int damaged_shown = 0;  // shown pictures that differ from what was encoded
};

// Sends `count` moving pictures through encoder and decoder, losing the pictures in `lost`. The
// receiver behaves as the controller does: it shows intact pictures only, confirms the long-term
// references it decoded intact (when `confirm`), and asks for a repair after each broken one.
Delivery send_through(int count, const std::set<int>& lost, bool confirm) {
  constexpr std::size_t w = 640, h = 400;
  Delivery run;
  auto enc = OpenH264Encoder::create(4'000'000, 30.0f, /*long_term_refs=*/true);
  auto dec = Decoder::create_repairable();
  EXPECT_TRUE(enc.ok() && dec.ok());
  if (!enc.ok() || !dec.ok()) return run;
  int last_intact = -1, idr_pic_id = 0;
  bool broken = false;
  for (int i = 0; i < count; ++i) {
    BgraFrame pic = score_pattern(w, h, static_cast<std::uint32_t>(i * 33));
    auto au = enc.value().encode_frame(pic);
    EXPECT_TRUE(au.ok());
    if (!au.ok() || au.value().empty()) continue;
    if (is_idr(au.value())) ++run.key_frames;
    if (lost.count(i) != 0) {
      broken = true;
      continue;
    }
    auto out = dec.value().decode(au.value());
    const auto refs = dec.value().references();
    if (out.ok() && out.value().has_value()) {
      ++run.shown;
      if (luma_psnr(**out, bgra_to_i420(pic)) < 25) ++run.damaged_shown;
      last_intact = refs.frame_num;
      idr_pic_id = refs.idr_pic_id;
      if (confirm && refs.marked_long_term >= 0) {
        enc.value().long_term_confirmed(static_cast<std::uint32_t>(idr_pic_id),
                                        refs.marked_long_term);
      }
      if (broken && run.first_shown_after_loss < 0) run.first_shown_after_loss = i;
      broken = false;
    } else if (broken) {
      enc.value().recover_from_long_term(static_cast<std::uint32_t>(idr_pic_id), last_intact,
                                         refs.frame_num);
    }
  }
  return run;
}

TEST(LongTermReference, LostPicturesAreRepairedFromAConfirmedReferenceWithoutAKeyFrame) {
  struct Case {
    const char* what;
    std::set<int> lost;
  };
  for (const Case& c : {Case{"one picture", {70}}, Case{"three in a row", {70, 71, 72}},
                        Case{"the repair itself", {70, 72}}}) {
    SCOPED_TRACE(c.what);
    const Delivery run = send_through(110, c.lost, /*confirm=*/true);
    EXPECT_EQ(run.key_frames, 1);  // only the first picture
    EXPECT_EQ(run.damaged_shown, 0);
    // The picture after the first broken one is the repair (or, when that was lost too, the one
    // after the next request).
    EXPECT_GT(run.first_shown_after_loss, *c.lost.rbegin());
    EXPECT_LE(run.first_shown_after_loss, *c.lost.rbegin() + 3);
  }
}

TEST(LongTermReference, WithoutConfirmationsTheRepairRefersToTheKeyFrame) {
  // Nothing confirmed: the pictures the codec marked since are never referred to, which would
  // show damage here.
  const Delivery run = send_through(110, {70}, /*confirm=*/false);
  EXPECT_EQ(run.key_frames, 1);
  EXPECT_EQ(run.damaged_shown, 0);
  EXPECT_GT(run.first_shown_after_loss, 70);
  EXPECT_LE(run.first_shown_after_loss, 73);
}

TEST(LongTermReference, AnEncoderWithoutLongTermReferencesIgnoresTheReports) {
  auto enc = OpenH264Encoder::create(2'000'000, 30.0f);
  ASSERT_TRUE(enc.ok());
  EXPECT_FALSE(enc.value().long_term_refs());
  BgraFrame pic = score_pattern(320, 200, 0);
  ASSERT_TRUE(enc.value().encode_frame(pic).ok());
  enc.value().long_term_confirmed(0, 0);
  enc.value().recover_from_long_term(0, 0, 1);
  auto next = enc.value().encode_frame(score_pattern(320, 200, 33));
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(is_idr(next.value()));
}

}  // namespace
}  // namespace zarvo
