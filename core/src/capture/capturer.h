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

// The test picture's screen size when ZARVO_TEST_PATTERN selects it: "1" is a screen that takes
// any width (max_width x floor(max_width * 5 / 8)); "WxH" (e.g. "1920x1080") is a screen of that
// size, scaled down to max_width like a real one. Anything else: no test picture.
struct PatternScreen {
  std::size_t width = 0, height = 0;  // 0 x 0 for "1"
};
std::optional<PatternScreen> test_pattern_screen();
bool test_pattern_enabled();

// The test picture: six-coloured vertical bars, 40 pixels wide, shifted one bar every 200 ms of
// unix_ms, max_width x floor(max_width * 5 / 8) (or `height` rows when it is given). Pictures at
// least kStampWidth wide carry a time stamp in their top-left corner (see read_stamp).
BgraFrame test_pattern(std::size_t max_width, std::uint64_t unix_ms, std::size_t height = 0);

// The stamp: the low 32 bits of unix_ms as 32 blocks of 16 x 16 pixels along the top edge, most
// significant bit first, white for 1 and black for 0. Blocks on the codec's macroblock grid
// survive encoding, so the receiving side can tell when the picture was taken.
inline constexpr std::size_t kStampBlock = 16;
inline constexpr std::size_t kStampWidth = 32 * kStampBlock;
// The stamp of a decoded BGRA picture, or nothing when it is too small to carry one.
std::optional<std::uint32_t> read_stamp(const std::uint8_t* bgra, std::size_t width,
                                        std::size_t height, std::size_t stride);

}  // namespace zarvo
