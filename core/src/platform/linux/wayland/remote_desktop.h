// A remote-desktop session of the Wayland compositor: the screen cast of one monitor as a
// PipeWire stream, and, where the interface offers it, input posted into the session. Two kinds:
// GNOME's own interfaces (org.gnome.Mutter.RemoteDesktop / .ScreenCast: no dialog for the user's
// own session) and the desktop portal (org.freedesktop.portal.RemoteDesktop / .ScreenCast: the
// user consents once; the portal's restore token keeps the consent for later sessions).
//
// One session is shared by the screen capture and the input backend of this process; it ends
// when the last holder lets go of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/result.h"

namespace zarvo::platform::wayland {

class RemoteDesktop {
 public:
  virtual ~RemoteDesktop() = default;
  // The interface in log texts, e.g. "GNOME (Mutter)".
  virtual std::string name() const = 0;
  // A PipeWire connection for the stream: a descriptor the caller owns, or -1 for the user's
  // PipeWire daemon.
  virtual Result<int> open_pipewire() = 0;
  virtual std::uint32_t node() const = 0;
  // The cast monitor's size in pixels: as the session announced it at the start, then as its
  // stream was negotiated anew (the monitor was resized during the cast).
  struct Size {
    int width = 0, height = 0;
  };
  Size size() const {
    const std::uint64_t s = size_.load();
    return {static_cast<int>(s >> 32), static_cast<int>(s & 0xffffffffu)};
  }
  void set_size(int width, int height) {
    size_.store(std::uint64_t{static_cast<std::uint32_t>(width)} << 32 |
                static_cast<std::uint32_t>(height));
  }
  // The session ended (the user stopped the sharing, the compositor closed it).
  virtual bool closed() const = 0;

  // Input, where has_input(). Positions are pixels of the cast monitor; buttons are evdev codes
  // (BTN_LEFT 0x110 ...); axis steps are wheel clicks, positive down / right as on Wayland.
  virtual bool has_input() const = 0;
  virtual void pointer_to(double x, double y) = 0;
  virtual void button(int evdev_button, bool down) = 0;
  virtual void axis_steps(bool horizontal, int steps) = 0;
  virtual void keysym(std::uint32_t keysym, bool down) = 0;

 private:
  std::atomic<std::uint64_t> size_{0};  // one word: a reader never sees half of a change
};

// Which interface the running session offers, without opening anything.
enum class DesktopKind { mutter, portal_remote_desktop, portal_screen_cast, none };
struct DesktopProbe {
  DesktopKind kind = DesktopKind::none;
  std::string text;  // for `none`: why (which bus names are missing)
};
DesktopProbe probe_desktop();

// The process's session, opened when none is alive: GNOME's interfaces when they are on the
// bus, else the desktop portal (a combined RemoteDesktop session where the portal has one, so
// one consent covers screen and input). need_input: fail rather than open a session without
// input. May show the portal's dialog.
Result<std::shared_ptr<RemoteDesktop>> acquire_remote_desktop(bool need_input);

// Holds a session opened to ask for consent (the permission request) until the capture or the
// input backend takes it over through acquire_remote_desktop, so a consent that the portal does
// not keep across sessions is not lost in between.
void keep_until_taken(std::shared_ptr<RemoteDesktop> desktop);
// Whether a session is open in this process now.
bool remote_desktop_live();

// The portal's restore tokens live in this folder ($XDG_STATE_HOME/zar_vo, else
// ~/.local/state/zar_vo): one file per kind of session.
std::string restore_token_dir();
// Whether a restore token of the portal is stored (its consent will be reused without a dialog).
bool restore_token_stored();

}  // namespace zarvo::platform::wayland
