// Keys for backends that post keysyms (GNOME's and the portal's remote-desktop interfaces): the
// compositor finds each keysym in its own keymap, including the level (Shift) it needs. What is
// left to us is the modifier state of key events with flags: for Shift, Control, Alt (Option)
// and Super (Command) the modifier keys are pressed or released around the key, so exactly the
// flagged ones are in effect for it, and put back afterwards. The lock keys are left alone:
// these interfaces do not tell us their state.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "input/input_sink.h"

namespace zarvo::platform::wayland {

struct KeysymEvent {
  std::uint32_t keysym = 0;
  bool down = false;
  bool operator==(const KeysymEvent&) const = default;
};

class KeysymKeyboard {
 public:
  // The events that carry `k`, in order; none for a key without a keysym.
  std::vector<KeysymEvent> plan(const input::KeyStroke& k);
  // Releases of every key still held by us (the backend is closing).
  std::vector<KeysymEvent> release_all();

 private:
  std::set<std::uint32_t> held_;  // keysyms pressed by the controller and not yet released
};

}  // namespace zarvo::platform::wayland
