// The Linux choice of screen backend: the compositor's screen cast in a Wayland session (GNOME's
// interface, else the desktop portal), the X server's root window otherwise.
#include <fmt/format.h>

#include "capture/screen_source.h"
#include "platform/linux/capture_x11.h"
#include "platform/linux/session_type.h"
#include "platform/linux/wayland/wayland_screen.h"

namespace zarvo::platform {

Result<std::unique_ptr<ScreenSource>> open_display_source() {
  if (wayland_session()) {
    auto w = wayland::open_wayland_screen();
    if (!w) return Error(fmt::format("Wayland 屏幕录制: {}", w.error().text));
    return std::unique_ptr<ScreenSource>(std::move(w).value());
  }
  auto x = x11::open_x11_screen(nullptr);
  if (!x) return Error(fmt::format("X11: {}", x.error().text));
  return std::unique_ptr<ScreenSource>(std::move(x).value());
}

}  // namespace zarvo::platform
