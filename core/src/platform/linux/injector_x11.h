// X11 input backend: posts pointer, wheel and key events through the XTest extension on its own
// display connection.
//
// - Positions are pixels of the primary monitor, the one the capture shows (x11_monitor.h; the
//   whole root window when the server knows no monitors): offset by its origin and kept on it.
//   The monitor is read again after ConfigureNotify of the root window (a RandR resize or a
//   change of monitors) and at least every half second while input arrives, so positions follow
//   the capture to another monitor.
// - Wheel values (pixels) become clicks of buttons 4/5 (up/down) and 6/7 (left/right), see
//   input::WheelAccumulator for the ratio.
// - Keys are posted by keysym: the keycode whose first level carries it, or whose second level
//   carries it (Shift is then imposed; for keypad symbols Num Lock). A keysym the current keyboard
//   map lacks is bound for the time being to a keycode that had no symbols when the backend opened
//   (the usual XTest technique); the binding is kept for later presses (rebinding under a
//   client's feet makes it read the wrong symbol) and undone when the backend closes. With every
//   spare keycode in use by held keys, such a key is skipped.
// - Modifiers of a key event with flags: for Shift, Control, Alt (Option), Super (Command) the
//   modifier keys are pressed or released, for Caps Lock and Num Lock the lock key is tapped, so
//   that exactly the flagged modifiers are in effect for the key; then the previous state is put
//   back. The locks are only touched for keys they act on (Caps Lock: keys with a case; Num Lock:
//   the keypad). A modifier key posted itself is left to do its own work. Keypad symbols on the
//   second level get Num Lock even for f = 0, so keypad digits stay digits as on a Mac.
// - Keys and buttons still held by us when the backend closes are released, so a controller that
//   vanishes mid-press leaves nothing stuck.
#pragma once

#include <memory>

#include "input/input_sink.h"
#include "lib/result.h"

namespace zarvo::platform {

// display_name: an X display name, or nullptr for $DISPLAY.
Result<std::unique_ptr<input::InputSink>> open_x11_input_sink(const char* display_name);

}  // namespace zarvo::platform
