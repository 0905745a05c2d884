// Screen capture of the main display, with the synthetic test picture of ZARVO_TEST_PATTERN=1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "yuv/frame.h"

namespace zarvo {

class Capturer {
 public:
  // One picture of the main display scaled down to max_width (0 = no limit), or nothing when no
  // picture could be taken. Holds no state of its own (the platform backend caches its display
  // connection internally); safe to call from several threads.
  std::optional<BgraFrame> grab(std::size_t max_width) const;
};

// The body of zvo_screen_warmup: true when grab(320) returned a picture.
bool screen_warmup();

// True when ZARVO_TEST_PATTERN is exactly "1".
bool test_pattern_enabled();

// The test picture: max_width x floor(max_width * 5 / 8) six-coloured vertical bars, 40 pixels
// wide, shifted one bar every 200 ms of unix_ms.
BgraFrame test_pattern(std::size_t max_width, std::uint64_t unix_ms);

}  // namespace zarvo
