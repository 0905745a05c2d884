/*
 * Joins a remote-desktop session to the PipeWire stream that carries its picture. Opening takes
 * the session first, since the stream needs its connection and node; after that a grab asks the
 * session whether it is still alive and the stream for its latest picture.
 */
#include "platform/linux/wayland/wayland_screen.h"

namespace zarvo::platform::wayland {

WaylandScreen::WaylandScreen(std::shared_ptr<RemoteDesktop> desktop,
                             std::unique_ptr<PipeWireScreen> stream)
    : desktop_(std::move(desktop)), stream_(std::move(stream)) {}

std::string WaylandScreen::name() const { return "Wayland " + desktop_->name() + " + PipeWire"; }

Grab WaylandScreen::grab(std::size_t) {
  // Checked first, so an ended session is reported as lost and not hidden behind the last picture.
  if (desktop_->closed()) return Grab::lost("远程桌面会话已结束（the sharing was stopped）");
  return stream_->latest();
}

Result<std::unique_ptr<WaylandScreen>> open_wayland_screen() {
  auto desktop = acquire_remote_desktop(false);
  if (!desktop) return desktop.error();
  auto fd = desktop.value()->open_pipewire();
  if (!fd) return fd.error();
  // The session's size follows the stream's: input positions are pixels of the cast monitor.
  std::weak_ptr<RemoteDesktop> session = desktop.value();
  // The callback holds the session weakly, so the stream alone cannot keep it open.
  auto stream =
      PipeWireScreen::open(fd.value(), desktop.value()->node(), 30, [session](int w, int h) {
        if (auto d = session.lock()) d->set_size(w, h);
      });
  if (!stream) return stream.error();
  return std::make_unique<WaylandScreen>(std::move(desktop).value(), std::move(stream).value());
}

}  // namespace zarvo::platform::wayland
