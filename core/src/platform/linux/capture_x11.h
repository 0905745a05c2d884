// X11 screen capture: the primary monitor's part of the root window of the default screen (the
// whole root when the server knows no monitors; see x11_monitor.h for the choice), through
// MIT-SHM when the server shares memory with us and a plain GetImage otherwise. Only TrueColor
// visuals of depth 24 or 32 are read; a display with any other root visual is refused when the
// source opens.
//
// A source keeps its display connection and shared-memory segment from one grab to the next
// (opening them costs far more than a grab); each source has its own, so sources on different
// threads never share a connection. The root window's size and the monitors are read at every
// grab, so a RandR resize or a change of monitors is followed in place: the picture then has the
// new monitor's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "capture/screen_source.h"
#include "lib/result.h"
#include "yuv/frame.h"

namespace zarvo::platform::x11 {

// How the server lays out the pixels of a ZPixmap image of the root window.
struct PixelLayout {
  unsigned bits_per_pixel = 32;  // 24 or 32
  unsigned scanline_pad = 32;    // each row is padded to a multiple of this many bits
  bool lsb_first = true;         // image byte order: least significant byte first
  std::uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
};

// Bytes per row of an image of the given width in this layout (padding included).
std::size_t row_bytes(const PixelLayout& layout, std::size_t width);

// Turns a server image (rows row_bytes() apart) into a tightly packed BGRA picture with alpha 255.
// Nothing when the data is shorter than the image or the layout is not one we read.
std::optional<BgraFrame> pack_zpixmap(const std::uint8_t* data, std::size_t len, std::size_t width,
                                      std::size_t height, const PixelLayout& layout);

enum class Transport { shared_memory_first, get_image_only };

struct Session;

class X11Screen final : public ScreenSource {
 public:
  explicit X11Screen(std::unique_ptr<Session> s, Transport transport);
  ~X11Screen() override;
  std::string name() const override;
  Grab grab(std::size_t max_width) override;
  // The transport that delivered the last picture.
  Transport last_transport() const { return used_; }

 private:
  std::unique_ptr<Session> s_;
  Transport transport_;
  Transport used_;
};

// Opens the display (nullptr: $DISPLAY). Fails with a display text when the display does not
// open or its root visual is not one we read.
Result<std::unique_ptr<X11Screen>> open_x11_screen(
    const char* display_name, Transport transport = Transport::shared_memory_first);

}  // namespace zarvo::platform::x11
