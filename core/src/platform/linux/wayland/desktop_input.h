// Input through the compositor's remote-desktop session (GNOME's interface or the portal's):
// absolute pointer positions on the cast monitor, evdev buttons, wheel clicks, keysyms.
#pragma once

#include <memory>

#include "input/input_sink.h"
#include "lib/result.h"
#include "platform/linux/wayland/remote_desktop.h"

namespace zarvo::platform::wayland {

std::unique_ptr<input::InputSink> make_desktop_input(std::shared_ptr<RemoteDesktop> desktop);

// Opens (or joins) the process's remote-desktop session for input.
Result<std::unique_ptr<input::InputSink>> open_desktop_input();

}  // namespace zarvo::platform::wayland
