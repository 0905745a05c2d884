// The two kinds of remote-desktop session behind acquire_remote_desktop (remote_desktop.h).
#pragma once

#include <memory>

#include "lib/result.h"
#include "platform/linux/wayland/dbus.h"
#include "platform/linux/wayland/remote_desktop.h"

namespace zarvo::platform::wayland {

bool mutter_on_bus(dbus::Bus& bus);
Result<std::shared_ptr<RemoteDesktop>> open_mutter_desktop();

struct PortalOffer {
  bool screen_cast = false;     // org.freedesktop.portal.ScreenCast is there
  bool remote_desktop = false;  // org.freedesktop.portal.RemoteDesktop is there
  std::uint32_t screen_cast_version = 0, remote_desktop_version = 0;
  std::string missing;  // why neither is usable
};
PortalOffer portal_offer(dbus::Bus& bus);
// with_input: a RemoteDesktop session with its screen cast, else a ScreenCast session alone.
Result<std::shared_ptr<RemoteDesktop>> open_portal_desktop(bool with_input);

}  // namespace zarvo::platform::wayland
