// Where the streaming loop's pictures come from: the screen through a platform backend, or a
// synthetic picture (the test picture). The Capturer opens one source when capture starts and
// asks it for a picture once per tick; what a tick got back tells it whether to go on, to open a
// new source (the screen changed under it) or to wait for the display to come back.
//
// Platform backends live in platform/<os>/capture_*.cpp, chosen by CMake; open_display_source is
// the platform's run-time choice among them (e.g. Wayland before X11 in a Wayland session).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lib/result.h"
#include "yuv/frame.h"

namespace zarvo {

enum class GrabStatus {
  picture,         // `frame` holds the current picture
  no_picture,      // nothing this time (no first picture yet, a read that raced a change): retry
  screen_changed,  // the screen this source was opened for is gone: open a new source
  no_display,      // the display cannot be reached (closed, access withdrawn): opening anew
                   // fails too for now
};

struct Grab {
  GrabStatus status = GrabStatus::no_picture;
  BgraFrame frame;  // BGRA with alpha 255, rows tightly packed; only with GrabStatus::picture
  std::string why;  // what happened, for screen_changed and no_display (log texts)

  static Grab of(BgraFrame f) { return {GrabStatus::picture, std::move(f), {}}; }
  static Grab none() { return {}; }
  static Grab changed(std::string why) { return {GrabStatus::screen_changed, {}, std::move(why)}; }
  static Grab lost(std::string why) { return {GrabStatus::no_display, {}, std::move(why)}; }
};

// Used by one thread at a time (the loop that owns it). Sources that receive pictures on threads
// of their own hand them over internally.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The backend in log texts, e.g. "X11 (MIT-SHM)".
  virtual std::string name() const = 0;
  // The current picture. A source that can produce a smaller picture cheaply does so for
  // max_width (0 = no limit); the Capturer scales down whatever comes back wider.
  virtual Grab grab(std::size_t max_width) = 0;
};

namespace platform {

// Opens the screen of this session through the first platform backend that works; the error
// says which backends were tried and why each failed.
Result<std::unique_ptr<ScreenSource>> open_display_source();

}  // namespace platform
}  // namespace zarvo
