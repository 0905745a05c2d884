#include "input/pointer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo::input {
namespace {

double clamp01(double v) {
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, 0.0, 1.0);
}

}  // namespace

ScreenPoint map_position(double x, double y, ScreenSize size) {
  // std::round rounds halves away from zero; the values are within 0..size, so the casts are safe.
  return {static_cast<int>(std::round(clamp01(x) * size.width)),
          static_cast<int>(std::round(clamp01(y) * size.height))};
}

std::optional<MouseButton> button_from_code(std::uint8_t b) {
  switch (b) {
    case 0:
      return MouseButton::Left;
    case 1:
      return MouseButton::Middle;
    case 2:
      return MouseButton::Right;
    default:
      return std::nullopt;
  }
}

std::int32_t wheel_value(double amount) {
  double v = -amount;
  if (std::isnan(v)) return 0;
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  if (v <= static_cast<double>(kMin)) return kMin;
  if (v >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::int32_t>(std::trunc(v));
}

bool scroll_amount_counts(double amount) { return std::fabs(amount) >= 1.0; }

int WheelAccumulator::clicks(std::int32_t pixels) {
  if (pixels == 0) return 0;
  // A turn of direction starts afresh: a leftover from scrolling down must not delay scrolling up.
  if ((rest_ < 0 && pixels > 0) || (rest_ > 0 && pixels < 0)) rest_ = 0;
  std::int64_t total = rest_ + pixels;
  std::int64_t n = total / kPixelsPerClick;  // truncates toward zero
  rest_ = total % kPixelsPerClick;
  if (n > kMaxClicks) n = kMaxClicks;
  if (n < -kMaxClicks) n = -kMaxClicks;
  return static_cast<int>(n);
}

}  // namespace zarvo::input
