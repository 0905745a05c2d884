// The small platform contract of the injector: what a backend must be able to post. The shared
// Injector (injector.h) does the arithmetic and keeps the state that are the same everywhere; a
// backend only posts. One implementation per platform, chosen by CMake
// (platform/<os>/injector_*.cpp provides open_input_sink).
#pragma once

#include <cstdint>
#include <memory>

#include "input/pointer.h"
#include "lib/result.h"

namespace zarvo::input {

enum class WheelAxis { Vertical, Horizontal };

struct KeyStroke {
  std::uint16_t mac_code = 0;  // the controller's macOS virtual key code
  std::uint32_t keysym = 0;    // its keysym (keymap.h), 0 when it has none
  bool down = false;
  // When set_flags is false (the controller sent f = 0) the key is posted with the modifier state
  // as it is; otherwise exactly the modifiers named by `flags` (masked CGEventFlags) are in effect
  // while the key is posted, and the previous state is restored afterwards.
  bool set_flags = false;
  std::uint64_t flags = 0;
};

// Every call comes from one thread at a time (the caller holds the injector's mutex).
class InputSink {
 public:
  virtual ~InputSink() = default;
  // Current size of the screen positions are mapped to; backends follow size changes.
  virtual ScreenSize screen_size() = 0;
  // Moves the pointer; `dragging` is true while the left button is held by us.
  virtual void move(ScreenPoint p, bool dragging) = 0;
  virtual void button(MouseButton b, bool down, ScreenPoint p) = 0;
  // value: wheel value in pixels, positive scrolls up (vertical) or left (horizontal).
  virtual void wheel(WheelAxis axis, std::int32_t value) = 0;
  virtual void key(const KeyStroke& k) = 0;
};

// Opens the platform's input backend, or an error whose text says why input cannot be posted.
Result<std::unique_ptr<InputSink>> open_input_sink();

}  // namespace zarvo::input
