// A screen that arrives as a PipeWire video stream (the compositor's screen cast): received on a
// PipeWire thread of its own, converted to BGRA as it arrives, handed out by latest().
//
// The stream is asked for shared-memory buffers of packed 32-bit RGB at up to max_fps frames a
// second; nothing is polled: the compositor sends a picture when the screen changes, and latest()
// repeats the last one in between. A size change is followed in place, and told to on_size.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/screen_source.h"
#include "lib/result.h"
#include "yuv/frame.h"

namespace zarvo::platform::wayland {

// Byte order of a packed 32-bit pixel in memory ('x': a padding byte).
enum class PixelOrder { bgrx, bgra, rgbx, rgba, xrgb };

// Copies a picture of `order` (rows `stride` bytes apart) into `out` as tightly packed BGRA with
// alpha 255. False when the data is too short for the picture (`out` is then left alone).
bool pack_packed32(const std::uint8_t* data, std::size_t len, std::size_t stride, std::size_t width,
                   std::size_t height, PixelOrder order, BgraFrame& out);

class PipeWireScreen {
 public:
  // fd: a PipeWire connection handed out by the portal (taken over and closed here), or -1 for
  // the user's PipeWire daemon. node: the stream's node id. on_size: called with each size the
  // stream is negotiated at, on the PipeWire thread.
  using SizeHook = std::function<void(int width, int height)>;
  static Result<std::unique_ptr<PipeWireScreen>> open(int fd, std::uint32_t node,
                                                      unsigned max_fps = 30, SizeHook on_size = {});
  ~PipeWireScreen();
  PipeWireScreen(const PipeWireScreen&) = delete;
  PipeWireScreen& operator=(const PipeWireScreen&) = delete;

  // A copy of the latest picture; none before the first; no_display once the stream broke.
  Grab latest();
  // Pictures received so far (benchmarks, tests).
  std::uint64_t frames_received() const { return received_.load(); }

  struct Impl;

 private:
  explicit PipeWireScreen(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint64_t> received_{0};
  friend struct Impl;
};

}  // namespace zarvo::platform::wayland
