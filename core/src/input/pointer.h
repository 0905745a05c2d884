// Pointer arithmetic of the injector: normalised positions to screen points, the controller's
// button numbers, scroll amounts to wheel values, and wheel values to wheel clicks.
#pragma once

#include <cstdint>
#include <optional>

namespace zarvo::input {

struct ScreenSize {
  int width = 0;   // pixels
  int height = 0;  // pixels
  bool operator==(const ScreenSize&) const = default;
};

struct ScreenPoint {
  int x = 0;
  int y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// Clamps x and y to 0..1 (NaN counts as 0), scales by the size and rounds halves away from zero.
// x = 1 gives `width`, one past the last pixel; window systems clamp that to the edge.
ScreenPoint map_position(double x, double y, ScreenSize size);

enum class MouseButton { Left, Middle, Right };

// The controller's `b`: 0 left, 1 middle, 2 right; anything else has no button.
std::optional<MouseButton> button_from_code(std::uint8_t b);

// The wheel value of a scroll amount: -amount truncated toward zero, saturating at the signed
// 32-bit limits (NaN gives 0). Positive values scroll up / left.
std::int32_t wheel_value(double amount);

// Whether a scroll amount is posted at all: amounts below 1 in magnitude are dropped, not
// accumulated.
bool scroll_amount_counts(double amount);

// Turns wheel values in pixels into wheel clicks, for systems whose wheel only has clicks (X11
// buttons 4-7). One click is kPixelsPerClick pixels: a Mac scrolls 10 pixels per line and X
// clients scroll about 3 lines per click. The remainder below one click is kept for the next
// value in the same direction (trackpads send many small values), and dropped when the direction
// turns. At most kMaxClicks clicks are produced per value, so that one huge amount cannot keep the
// host busy posting events; the excess is dropped.
class WheelAccumulator {
 public:
  static constexpr std::int64_t kPixelsPerClick = 30;
  static constexpr int kMaxClicks = 50;

  // Signed number of clicks for `pixels` (same sign as pixels).
  int clicks(std::int32_t pixels);

 private:
  std::int64_t rest_ = 0;  // pixels not yet turned into a click, |rest_| < kPixelsPerClick
};

}  // namespace zarvo::input
