// The screen of a Wayland session: the compositor's screen cast (remote_desktop.h) received
// through PipeWire (pipewire_screen.h).
#pragma once

#include <memory>

#include "capture/screen_source.h"
#include "lib/result.h"
#include "platform/linux/wayland/pipewire_screen.h"
#include "platform/linux/wayland/remote_desktop.h"

namespace zarvo::platform::wayland {

class WaylandScreen final : public ScreenSource {
 public:
  WaylandScreen(std::shared_ptr<RemoteDesktop> desktop, std::unique_ptr<PipeWireScreen> stream);
  std::string name() const override;
  Grab grab(std::size_t max_width) override;
  PipeWireScreen& stream() { return *stream_; }

 private:
  std::shared_ptr<RemoteDesktop> desktop_;
  std::unique_ptr<PipeWireScreen> stream_;
};

// Opens (or joins) the process's remote-desktop session and its stream.
Result<std::unique_ptr<WaylandScreen>> open_wayland_screen();

}  // namespace zarvo::platform::wayland
