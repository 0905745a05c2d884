// Which kind of graphical session this process runs in, from the environment the session
// manager sets: a Wayland session ($WAYLAND_DISPLAY, or $XDG_SESSION_TYPE = "wayland") uses the
// Wayland backends, any other the X11 ones. Under Wayland an X11 client sees only the other X11
// clients (Xwayland), so the X11 backends are no fall-back there.
#pragma once

#include <cstdlib>
#include <string_view>

namespace zarvo::platform {

inline bool wayland_session() {
  const char* wd = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wd != nullptr && *wd != 0) || (type != nullptr && std::string_view(type) == "wayland");
}

}  // namespace zarvo::platform
