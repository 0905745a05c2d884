// Input on wlroots compositors (sway and others) through their virtual devices: a virtual
// pointer bound to the first output (absolute positions on it) and a virtual keyboard with a
// keymap of our own (US layout, evdev rules), whose modifier state we set for every key.
//
// - Keys are posted by keysym: the keycode whose first level carries it, or whose second level
//   carries it (Shift is then in effect for the key; for keypad symbols Num Lock). A keysym the
//   keymap lacks is not posted.
// - Key events with flags get exactly the flagged modifiers (Shift, Control, Alt, Super, Caps
//   Lock, Num Lock) as the modifier state for the key; the state we hold (modifier keys the
//   controller pressed) is put back afterwards.
// - Wheel values become discrete wheel steps (input::WheelAccumulator).
// - Keys and buttons still held when the backend closes are released.
#pragma once

#include <memory>

#include "input/input_sink.h"
#include "lib/result.h"

namespace zarvo::platform::wayland {

// display_name: a Wayland display name or path, or nullptr for $WAYLAND_DISPLAY. Fails with a
// text naming what the compositor lacks.
Result<std::unique_ptr<input::InputSink>> open_wlr_input(const char* display_name);
// Whether the compositor offers the virtual devices, without creating any.
Result<void> probe_wlr_input(const char* display_name);

}  // namespace zarvo::platform::wayland
