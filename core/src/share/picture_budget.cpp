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

// The next width up from `w` on the way down from `full_w`.
std::size_t wider(std::size_t w, std::size_t full_w) {
  std::size_t up = full_w;
  for (std::size_t n = full_w; n > w && n > kMinWidth; n = narrower(n)) up = n;
  return up;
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
  auto needed = [&](std::size_t w, unsigned fps) {
    const double h = static_cast<double>(w) * aspect;
    return static_cast<double>(w) * h * fps * kMinBitsPerPixel * headroom;
  };
  const double target = static_cast<double>(target_bps);
  for (unsigned fps : kRates) {
    if (target >= needed(full_w, fps)) return {fps, user_width};
  }
  // Even 10 pictures a second are too many at full width: narrow the picture, a quarter at a
  // time. Each width is a new encoder and a key frame, so the widths are few and far apart.
  std::size_t w = full_w;
  while (w > kMinWidth) {
    w = narrower(w);
    if (target >= needed(w, kRates[3])) break;
  }
  return {kRates[3], std::min(w, user_width)};
}

PictureShape PictureBudget::update(std::uint64_t target_bps, std::size_t user_width,
                                   std::size_t screen_w, std::size_t screen_h,
                                   Clock::time_point now) {
  const PictureShape want = ideal(target_bps, user_width, screen_w, screen_h);
  if (!shape_ || user_width != user_width_) {
    // First call, or the user changed the width: follow at once.
    user_width_ = user_width;
    shape_ = want;
    down_since_.reset();
    up_since_.reset();
    return *shape_;
  }
  if (smaller(want, *shape_)) {
    up_since_.reset();
    if (!down_since_) down_since_ = now;
    const auto waited = now - *down_since_;
    // The frame rate first (the encoder changes it in place), the width only when the target
    // stays low (a new width is a new encoder and a key frame, the dearest thing on a narrow link).
    PictureShape next = *shape_;
    if (waited >= kDownDelay) next.fps = std::min(next.fps, want.fps);
    if (waited >= kWidthDownDelay) next = want;
    shape_ = next;
    if (*shape_ == want) down_since_.reset();
  } else if (smaller(*shape_, want)) {
    down_since_.reset();
    // Up only to what the target carries with headroom, after it held for a while.
    // A wider picture goes one step at a time: the width for the target may be much wider
    // than the link carries on moving content.
    const std::size_t full_w = std::min(user_width, screen_w);
    const std::size_t cap = shape_->width < full_w ? wider(shape_->width, full_w) : user_width;
    const PictureShape roomy = ideal(target_bps, cap, screen_w, screen_h, kUpHeadroom);
    if (smaller(*shape_, roomy)) {
      if (!up_since_) up_since_ = now;
      const auto waited = now - *up_since_;
      if (roomy.width == shape_->width ? waited >= kUpDelay : waited >= kWidthUpDelay) {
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
