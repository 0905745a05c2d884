// Screen capture of the main display, with the synthetic test picture of ZARVO_TEST_PATTERN=1.
#pragma once

#include <cstddef>
#include <optional>

#include "yuv/frame.h"

namespace zarvo {

class Capturer {
 public:
  // One picture of the main display scaled down to max_width (0 = no limit), or nothing when no
  // picture could be taken. Holds no state; safe to call from several threads.
  std::optional<BgraFrame> grab(std::size_t max_width) const;
};

// The body of zvo_screen_warmup: true when grab(320) returned a picture.
bool screen_warmup();

}  // namespace zarvo
