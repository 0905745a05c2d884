// Linux. X11 has no permission prompt: capturing works when the display opens and a read of the
// root window succeeds; input works when the XTest extension is present. In a Wayland session it
// depends on the desktop: GNOME's own interfaces need no consent; the desktop portal needs the
// user's consent once (kept with its restore token where the portal keeps it); wlroots
// compositors offer input through their virtual devices to every client.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/session_type.h"
#include "platform/linux/wayland/remote_desktop.h"
#include "platform/linux/wayland/wlr_input.h"
#include "platform/permissions.h"

namespace zarvo::platform {
namespace {
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string no_display_text() {
  const char* d = std::getenv("DISPLAY");
  return fmt::format("无法打开 X 显示 \"{}\"（cannot open X display）", d ? d : "");
}

Access x11_screen_access() {
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return {false, no_display_text()};
  auto old = XSetErrorHandler(ignore_x_error);
  XImage* img = XGetImage(dpy.get(), DefaultRootWindow(dpy.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  XSync(dpy.get(), False);
  XSetErrorHandler(old);
  if (img == nullptr) return {false, "X 服务器拒绝读取屏幕（GetImage refused）"};
  XDestroyImage(img);
  return {true, "X11：直接截屏，无需授权"};
}

Access x11_input_access() {
  DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return {false, no_display_text()};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor) != True) {
    return {false, "X 服务器没有 XTest 扩展，不能模拟输入（XTest extension missing）"};
  }
  return {true, "X11：通过 XTest 模拟输入，无需授权"};
}

namespace wl = wayland;

constexpr const char* kPortalConsent =
    "需要在桌面门户的对话框中允许共享屏幕（开始共享时会弹出；允许后不再询问）";
constexpr const char* kPortalGranted = "桌面门户：已获准共享（授权已保存）";

Access wayland_screen_access() {
  const auto probe = wl::probe_desktop();
  switch (probe.kind) {
    case wl::DesktopKind::mutter:
      return {true, "GNOME：通过 Mutter 的屏幕录制接口采集，无需授权"};
    case wl::DesktopKind::portal_remote_desktop:
    case wl::DesktopKind::portal_screen_cast:
      if (wl::remote_desktop_live() || wl::restore_token_stored()) return {true, kPortalGranted};
      return {false, kPortalConsent};
    case wl::DesktopKind::none:
      break;
  }
  return {false, probe.text};
}

Access wayland_input_access() {
  const auto probe = wl::probe_desktop();
  if (probe.kind == wl::DesktopKind::mutter) {
    return {true, "GNOME：通过 Mutter 的远程桌面接口模拟输入，无需授权"};
  }
  if (probe.kind == wl::DesktopKind::portal_remote_desktop) {
    if (wl::remote_desktop_live() || wl::restore_token_stored()) return {true, kPortalGranted};
    return {false, "需要在桌面门户的对话框中允许远程控制（开始共享时会弹出）"};
  }
  auto wlr = wl::probe_wlr_input(nullptr);
  if (wlr) return {true, "wlroots：通过虚拟指针和虚拟键盘模拟输入，无需授权"};
  return {false, fmt::format("无法模拟输入：{}；桌面门户也没有远程桌面接口", wlr.error().text)};
}

// Opens the session (the portal shows its dialog) and keeps it for the share that follows.
Access wayland_request(bool input) {
  auto d = wl::acquire_remote_desktop(input);
  if (!d) return {false, d.error().text};
  wl::keep_until_taken(std::move(d).value());
  return input ? wayland_input_access() : wayland_screen_access();
}

}  // namespace

Access screen_access() { return wayland_session() ? wayland_screen_access() : x11_screen_access(); }

Access request_screen_access() {
  if (!wayland_session()) return x11_screen_access();
  Access now = wayland_screen_access();
  if (now.granted || wl::probe_desktop().kind == wl::DesktopKind::none) return now;
  return wayland_request(false);
}

Access input_access() { return wayland_session() ? wayland_input_access() : x11_input_access(); }

Access request_input_access() {
  if (!wayland_session()) return x11_input_access();
  Access now = wayland_input_access();
  if (now.granted || wl::probe_desktop().kind != wl::DesktopKind::portal_remote_desktop) return now;
  return wayland_request(true);
}

}  // namespace zarvo::platform
