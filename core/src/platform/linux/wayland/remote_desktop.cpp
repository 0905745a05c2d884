#include "platform/linux/wayland/remote_desktop.h"

#include <mutex>
#include <utility>

#include "platform/linux/wayland/desktops.h"

namespace zarvo::platform::wayland {
namespace {

std::mutex& g_mu = *new std::mutex;
std::weak_ptr<RemoteDesktop>& g_live = *new std::weak_ptr<RemoteDesktop>;
std::shared_ptr<RemoteDesktop>& g_kept = *new std::shared_ptr<RemoteDesktop>;

}  // namespace

DesktopProbe probe_desktop() {
  auto bus = dbus::Bus::connect_session();
  if (!bus) return {DesktopKind::none, bus.error().text};
  if (mutter_on_bus(**bus)) return {DesktopKind::mutter, {}};
  const PortalOffer offer = portal_offer(**bus);
  if (offer.remote_desktop && offer.screen_cast) return {DesktopKind::portal_remote_desktop, {}};
  if (offer.screen_cast) return {DesktopKind::portal_screen_cast, {}};
  return {DesktopKind::none, offer.missing};
}

Result<std::shared_ptr<RemoteDesktop>> acquire_remote_desktop(bool need_input) {
  // Held while opening: two callers at once (the capture and the input backend of a share
  // starting) must end up with one session and one dialog.
  std::lock_guard lock(g_mu);
  if (auto live = g_live.lock(); live && !live->closed() && (live->has_input() || !need_input)) {
    // Released outside the lock: the last reference may close the session (a D-Bus call).
    auto kept = std::move(g_kept);
    return live;
  }
  g_kept.reset();
  auto bus = dbus::Bus::connect_session();
  if (!bus) return bus.error();
  Result<std::shared_ptr<RemoteDesktop>> opened = Error("");
  if (mutter_on_bus(**bus)) {
    opened = open_mutter_desktop();
  } else {
    const PortalOffer offer = portal_offer(**bus);
    if (!offer.screen_cast) return Error(offer.missing);
    if (need_input && !offer.remote_desktop) {
      return Error("桌面门户没有远程桌面接口（org.freedesktop.portal.RemoteDesktop）");
    }
    // Where the portal can do input, screen and input share one session and one consent.
    opened = open_portal_desktop(offer.remote_desktop);
  }
  if (!opened) return opened.error();
  if (need_input && !opened.value()->has_input()) {
    return Error("桌面门户的会话没有得到输入设备（输入未获准）");
  }
  g_live = opened.value();
  return opened;
}

void keep_until_taken(std::shared_ptr<RemoteDesktop> desktop) {
  std::shared_ptr<RemoteDesktop> old;
  std::lock_guard lock(g_mu);
  old = std::exchange(g_kept, std::move(desktop));
}

bool remote_desktop_live() {
  std::lock_guard lock(g_mu);
  auto live = g_live.lock();
  return live && !live->closed();
}

}  // namespace zarvo::platform::wayland
