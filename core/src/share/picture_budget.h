// What picture a bit rate can carry: when the rate control's target gets too small for the
// user's width at 30 pictures a second, the frame rate comes down (20, 15, 10: text stays sharp);
// the width comes down, a quarter at a time (never below 640), when 10 pictures a second are too
// many or when a key frame of that width would hold the link too long. It goes back up once the target has room for the
// larger shape for a while, so a short dip does not rebuild the encoder back and forth.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zarvo::share {

struct PictureShape {
  unsigned fps = 30;
  std::size_t width = 0;  // width limit for capture (the user's, or less)
  bool operator==(const PictureShape&) const = default;
};

class PictureBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // Bits per pixel and picture below which the picture suffers visibly on desktop content.
  static constexpr double kMinBitsPerPixel = 0.04;
  // A key frame of a detailed desktop picture takes about a bit per pixel (measured with the
  // encoder at low rates: 255 KB at 1920x1080, 155 KB at 1440x810, 72 KB at 1072x603); a width is
  // kept only while such a key frame fits into this much of the target's time.
  static constexpr double kKeyFrameBitsPerPixel = 1.0;
  static constexpr std::chrono::duration<double> kMaxKeyFrameTime{0.7};
  static constexpr double kUpHeadroom = 1.3;  // go up only with this much room
  static constexpr double kDownTolerance = 0.8;  // and down only this far under the need
  // Up, the frame rate and the width alike: the 30 % room and the key-frame rule keep the width
  // from going back and forth, and a longer wait would leave the picture narrow for many seconds
  // after a link recovered.
  static constexpr std::chrono::seconds kUpDelay{3};
  static constexpr std::chrono::milliseconds kDownDelay{1000};
  // A width change rebuilds the encoder: downward it waits longer than the frame rate does.
  static constexpr std::chrono::seconds kWidthDownDelay{2};

  // The shape for `target_bps` on a screen of screen_w x screen_h under the user's width limit.
  // `key_frame_due`: the next picture is a key frame anyway (the receiver lost the chain) or
  // costs as much (it follows a long skip), so a narrower width costs nothing extra now: it goes
  // down at once to what the highest target of the last `low_for` (at most kDownDelay) carries,
  // instead of a key frame of the wide picture now and another one of the narrow picture when
  // the wait is over. A skip is its own proof that the target is real (the path held a queue
  // all along), so after one `low_for` is the length of the skip.
  PictureShape update(std::uint64_t target_bps, std::size_t user_width, std::size_t screen_w,
                      std::size_t screen_h, Clock::time_point now, bool key_frame_due = false,
                      Clock::duration low_for = kDownDelay);

  // The shape the target alone asks for, without hysteresis (public for tests).
  static PictureShape ideal(std::uint64_t target_bps, std::size_t user_width,
                            std::size_t screen_w, std::size_t screen_h, double headroom = 1.0);

 private:
  std::optional<PictureShape> shape_;
  std::size_t user_width_ = 0;
  std::optional<Clock::time_point> down_since_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> recent_;  // last kWidthDownDelay
  std::optional<Clock::time_point> up_since_;
};

}  // namespace zarvo::share
