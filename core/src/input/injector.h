// Injector: carries out the controller's mouse, scroll and key events on this computer. It maps the
// normalised positions of the control channel to screen points, keeps the left-button drag state,
// converts scroll amounts and key codes, and hands the result to the platform's InputSink.
//
// Not thread-safe: the owner (the share's state) holds a mutex around every call, so the events
// of one data channel are posted in arrival order.
#pragma once

#include <cstdint>
#include <memory>

#include "input/input_sink.h"
#include "lib/result.h"

namespace zarvo::input {

// The message of a share start whose injector could not be created; the error's own text follows.
inline constexpr const char* kInjectorInitFailed = "Injector 初始化失败";

class Injector {
 public:
  // Opens the platform backend; fails with its display text (e.g. no X display, no XTest).
  static Result<std::unique_ptr<Injector>> create();

  explicit Injector(std::unique_ptr<InputSink> sink);

  // b: 0 left, 1 middle, 2 right; any other b does nothing. x, y: fractions of the screen.
  void button(std::uint8_t b, bool down, double x, double y);
  // A move, or a drag while the left button is down.
  void move_to(double x, double y);
  // Vertical first, then horizontal; amounts below 1 in magnitude are dropped.
  void scroll(double dx, double dy);
  // kc: macOS virtual key code; f: CGEventFlags (only the bits of kFlagMask are applied; 0 posts
  // the key with the modifier state as it is).
  void key(std::uint16_t kc, bool down, std::uint64_t f);

  // Releases button b where the pointer was last put (a release must not move the pointer).
  void release_button(std::uint8_t b);

  bool left_down() const { return left_down_; }

 private:
  std::unique_ptr<InputSink> sink_;
  bool left_down_ = false;
  ScreenPoint last_point_;  // where the last button or move event put the pointer
};

}  // namespace zarvo::input
