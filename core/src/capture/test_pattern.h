// The test picture: moving colour bars that stand in for the screen (ZARVO_TEST_PATTERN), with a
// time stamp that survives encoding (latency measurements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "capture/screen_source.h"
#include "yuv/frame.h"

namespace zarvo {

// The test picture's screen size: "1" is a screen that takes any width
// (max_width x floor(max_width * 5 / 8)); "WxH" (e.g. "1920x1080") is a screen of that size,
// scaled down to max_width like a real one. "score" and "score:WxH" are the same screens showing
// the scoring picture (capture/score_pattern.h) instead of the bars. Anything else: no test
// picture.
struct PatternScreen {
  std::size_t width = 0, height = 0;  // 0 x 0 for "1", "score" and "still"
  bool score = false;
  bool still = false;  // the scoring picture at rest ("still", "still:WxH"; score is set too)
};
std::optional<PatternScreen> parse_test_pattern(std::string_view value);
// The same for the value of ZARVO_TEST_PATTERN (unset: nothing).
std::optional<PatternScreen> test_pattern_screen();
bool test_pattern_enabled();

// The test picture: six-coloured vertical bars, 40 pixels wide, shifted one bar every 200 ms of
// unix_ms, max_width x floor(max_width * 5 / 8) (or `height` rows when it is given). Pictures at
// least kStampWidth wide carry a time stamp in their top-left corner (see read_stamp).
BgraFrame test_pattern(std::size_t max_width, std::uint64_t unix_ms, std::size_t height = 0);

// A screen source that draws the test picture of `screen` from the wall clock at every grab.
std::unique_ptr<ScreenSource> make_test_pattern_source(PatternScreen screen);

// The stamp: the low 32 bits of unix_ms as 32 blocks of 16 x 16 pixels along the top edge, most
// significant bit first, white for 1 and black for 0. Blocks on the codec's macroblock grid
// survive encoding, so the receiving side can tell when the picture was taken.
inline constexpr std::size_t kStampBlock = 16;
inline constexpr std::size_t kStampWidth = 32 * kStampBlock;
// Draws the stamp into a BGRA picture with `stride` bytes a row; nothing when it is too small.
void write_stamp(std::uint8_t* bgra, std::size_t width, std::size_t height, std::size_t stride,
                 std::uint32_t stamp);
// The stamp of a decoded BGRA picture, or nothing when it is too small to carry one.
std::optional<std::uint32_t> read_stamp(const std::uint8_t* bgra, std::size_t width,
                                        std::size_t height, std::size_t stride);

}  // namespace zarvo
