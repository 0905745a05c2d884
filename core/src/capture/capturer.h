// Screen capture for the streaming loop: a screen source chosen when capture starts (the test
// picture of ZARVO_TEST_PATTERN, else the platform's screen), asked for one picture per tick and
// scaled down to the width limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/screen_source.h"
#include "capture/test_pattern.h"
#include "lib/result.h"
#include "yuv/frame.h"

namespace zarvo {

using ScreenSourceOpener = std::function<Result<std::unique_ptr<ScreenSource>>()>;

// The source a capture starts with, chosen from the environment at the call: the test picture
// when ZARVO_TEST_PATTERN selects one, else the platform's screen (open_display_source).
Result<std::unique_ptr<ScreenSource>> open_screen_source();

class Capturer {
 public:
  // Opens its source with open_screen_source on the first grab.
  Capturer();
  explicit Capturer(ScreenSourceOpener open);
  Capturer(Capturer&&) = default;
  Capturer& operator=(Capturer&&) = default;
  ~Capturer();

  // One picture scaled down to max_width (0 = no limit), or nothing for this tick. A source that
  // reports a changed screen is replaced at once; one that cannot be opened, or that lost its
  // display, is tried again at most once every kReopenInterval, so a display that comes back is
  // picked up. Not thread-safe: one Capturer per loop.
  std::optional<BgraFrame> grab(std::size_t max_width);

  // The open source's name, empty while none is open.
  std::string source_name() const;

  static constexpr std::chrono::milliseconds kReopenInterval{1000};

 private:
  bool ensure_open();

  ScreenSourceOpener open_;
  std::unique_ptr<ScreenSource> source_;
  std::chrono::steady_clock::time_point next_open_{};
  std::string last_failure_;  // the last failure logged, so a lasting one is logged once
};

// The body of zvo_screen_warmup: true when a Capturer's grab(320) returned a picture within
// kWarmupWait (a source that cannot be opened fails at once).
inline constexpr std::chrono::milliseconds kWarmupWait{3000};
bool screen_warmup();

}  // namespace zarvo
