// The scoring picture: a desktop drawn from nothing but its size and a time stamp, so that the
// receiving side can recompute every picture it is shown and measure what the video path did to
// it (tools/cli's scorer). It carries the stamp of read_stamp in its top-left corner (pictures at
// least kStampWidth wide and kStampBlock high).
//
// What moves, as functions of the stamp (milliseconds):
//  - the document in the big window scrolls up by one pixel every 8 ms (125 pixels a second):
//    lines of text-sized glyphs, headings, links, pictures;
//  - a smaller window bounces across the desktop (about 200 and 125 pixels a second), over
//    everything else, with a rippling picture and a line being typed inside it;
//  - the clock in the menu bar.
// Wallpaper, menu bar, dock and a terminal window stay still, as on a desktop. The content is
// made to cost what a scrolled web page costs an encoder, or more: every picture has new rows of
// text, a window's worth of uncovered background and a region that no motion search can predict.
//
// ScoreMotion::Still is the same desktop at rest, as in office work: the document, the window
// and its picture stay where they are at stamp 0; only the typed line, its caret, the clock and
// the stamp change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "yuv/frame.h"

namespace zarvo {

struct ScorePatternLayers;

enum class ScoreMotion { Full, Still };

class ScorePattern {
 public:
  // Builds the parts that never change (tens of milliseconds at 1920 x 1080; ~25 MB there).
  // Any size works; a picture narrower than kStampWidth carries no stamp.
  ScorePattern(std::size_t width, std::size_t height);
  ~ScorePattern();
  ScorePattern(ScorePattern&&) noexcept;
  ScorePattern& operator=(ScorePattern&&) noexcept;

  std::size_t width() const;
  std::size_t height() const;

  // Draws the picture of `stamp` into `out`: height rows of width BGRA pixels (alpha 255),
  // `stride` >= width * 4 bytes apart. The same size and stamp always give the same bytes.
  // Safe to call from several threads at once.
  void render(std::uint32_t stamp, std::uint8_t* out, std::size_t stride,
              ScoreMotion motion = ScoreMotion::Full) const;

 private:
  std::unique_ptr<const ScorePatternLayers> layers_;
};

// One picture of the given size and stamp, as ScorePattern::render draws it. Keeps the
// still parts of the last size asked for, so a steady size builds them once; safe to call from
// several threads.
BgraFrame score_pattern(std::size_t width, std::size_t height, std::uint32_t stamp,
                        ScoreMotion motion = ScoreMotion::Full);

}  // namespace zarvo
