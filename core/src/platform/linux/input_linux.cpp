// The Linux choice of input backend. In a Wayland session: the compositor's remote-desktop
// session where there is one (GNOME's interface, the portal's RemoteDesktop), else the virtual
// pointer and keyboard of wlroots compositors. Otherwise XTest on the X display.
#include <fmt/format.h>

#include "input/input_sink.h"
#include "platform/linux/injector_x11.h"
#include "platform/linux/session_type.h"
#include "platform/linux/wayland/desktop_input.h"
#include "platform/linux/wayland/remote_desktop.h"
#include "platform/linux/wayland/wlr_input.h"

namespace zarvo::input {

Result<std::unique_ptr<InputSink>> open_input_sink() {
  if (!platform::wayland_session()) return platform::open_x11_input_sink(nullptr);
  std::string tried;
  const auto probe = platform::wayland::probe_desktop();
  if (probe.kind == platform::wayland::DesktopKind::mutter ||
      probe.kind == platform::wayland::DesktopKind::portal_remote_desktop) {
    auto d = platform::wayland::open_desktop_input();
    if (d) return d;
    tried = fmt::format("远程桌面接口: {}；", d.error().text);
  } else {
    tried = fmt::format("远程桌面接口: {}；",
                        probe.text.empty() ? "桌面门户没有 RemoteDesktop 接口" : probe.text);
  }
  auto w = platform::wayland::open_wlr_input(nullptr);
  if (w) return w;
  return Error(
      fmt::format("Wayland 会话中无法模拟输入（{}wlroots 虚拟设备: {}）", tried, w.error().text));
}

}  // namespace zarvo::input
