#include "share/picture_budget.h"

#include <algorithm>
#include <cmath>

namespace zarvo::share {

namespace {
constexpr unsigned kRates[] = {30, 20, 15, 10};
constexpr std::size_t kMinWidth = 640;
constexpr double kWidthStep = 0.75;

std::size_t narrower(std::size_t w) {
  return std::max(kMinWidth, static_cast<std::size_t>(static_cast<double>(w) * kWidthStep) &
                                 ~std::size_t{15});
}

// Bigger means more pixels a second: (width first, then fps).
bool smaller(const PictureShape& a, const PictureShape& b) {
  if (a.width != b.width) return a.width < b.width;
  return a.fps < b.fps;
}
}  // namespace

PictureShape PictureBudget::ideal(std::uint64_t target_bps, std::size_t user_width,
                                  std::size_t screen_w, std::size_t screen_h, double headroom) {
  const std::size_t full_w = std::max<std::size_t>(1, std::min(user_width, screen_w));
  const double aspect = screen_w > 0 ? static_cast<double>(screen_h) / static_cast<double>(screen_w)
                                     : 0.625;
  const double target = static_cast<double>(target_bps);
  auto pixels = [&](std::size_t w) {
    return static_cast<double>(w) * static_cast<double>(w) * aspect;
  };
  auto carries = [&](std::size_t w, unsigned fps) {
    return target >= pixels(w) * fps * kMinBitsPerPixel * headroom;
  };
  // The width goes when even 10 pictures a second are too many, or when one key frame of it would
  // hold the link for longer than kMaxKeyFrameTime: every loss the receiver cannot repair and
  // every new encoder costs one, and the encoder's first pictures after it are large too. Each
  // width is a new encoder and a key frame, so the widths are few and far apart.
  auto key_frame_fits = [&](std::size_t w) {
    return target * kMaxKeyFrameTime.count() >= pixels(w) * kKeyFrameBitsPerPixel * headroom;
  };
  std::size_t w = full_w;
  while (w > kMinWidth && !(carries(w, kRates[3]) && key_frame_fits(w))) w = narrower(w);
  // Then the frame rate the target carries at that width (fewer pictures keep text sharp).
  unsigned fps = kRates[3];
  for (unsigned f : kRates) {
    if (carries(w, f)) {
      fps = f;
      break;
    }
  }
  return {fps, w == full_w ? user_width : std::min(w, user_width)};
}

PictureShape PictureBudget::update(std::uint64_t target_bps, std::size_t user_width,
                                   std::size_t screen_w, std::size_t screen_h,
                                   Clock::time_point now, bool key_frame_due,
                                   Clock::duration low_for) {
  const PictureShape want = ideal(target_bps, user_width, screen_w, screen_h);
  if (!shape_ || user_width != user_width_) {
    // First call, or the user changed the width: follow at once.
    user_width_ = user_width;
    shape_ = want;
    down_since_.reset();
    up_since_.reset();
    return *shape_;
  }
  // The recent targets, for the highest of a wait.
  recent_.push_back({now, target_bps});
  while (!recent_.empty() && now - recent_.front().first > kWidthDownDelay) recent_.pop_front();
  if (smaller(want, *shape_)) {
    up_since_.reset();
    if (!down_since_) down_since_ = now;
    const auto waited = now - *down_since_;
    // The shape goes down to what the highest target of the last wait carries: a target that
    // dips for a moment (a loss-based cut while a queue drains) must not take the width with it.
    auto settled = [&](Clock::duration over) {
      std::uint64_t peak = target_bps;
      for (const auto& [t, bps] : recent_) {
        if (now - t <= over) peak = std::max(peak, bps);
      }
      return ideal(peak, user_width, screen_w, screen_h, kDownTolerance);
    };
    // The frame rate first (the encoder changes it in place), the width only when the target
    // stays low (a new width is a new encoder and a key frame, the dearest thing on a narrow link).
    PictureShape next = *shape_;
    if (waited >= kDownDelay) {
      if (const PictureShape s = settled(kDownDelay); s.width == shape_->width) next.fps = s.fps;
    }
    if (waited >= kWidthDownDelay) next = settled(kWidthDownDelay);
    if (key_frame_due) {
      const Clock::duration over = std::min<Clock::duration>(low_for, kDownDelay);
      if (const PictureShape s = settled(over); s.width < next.width) next = s;
    }
    if (smaller(next, *shape_)) {
      // A narrower width waits the whole delay again before the next one.
      if (next.width != shape_->width) down_since_.reset();
      shape_ = next;
    }
    if (*shape_ == want) down_since_.reset();
  } else if (smaller(*shape_, want)) {
    down_since_.reset();
    // Up only to what the target carries with headroom, after it held for a while.
    const PictureShape roomy = ideal(target_bps, user_width, screen_w, screen_h, kUpHeadroom);
    if (smaller(*shape_, roomy)) {
      if (!up_since_) up_since_ = now;
      if (now - *up_since_ >= kUpDelay) {
        shape_ = roomy;
        up_since_.reset();
      }
    } else {
      up_since_.reset();
    }
  } else {
    down_since_.reset();
    up_since_.reset();
  }
  return *shape_;
}

}  // namespace zarvo::share
