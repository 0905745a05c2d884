// X11 screen capture: the root window of the default screen, through MIT-SHM when the server
// shares memory with us and a plain GetImage otherwise. Only TrueColor visuals of depth 24 or 32
// are read; any other visual gives no picture.
//
// Connections are cached: opening a display and a shared-memory segment costs far more than a
// grab, so a small pool keeps idle connections (each with its own segment) between grabs. A grab
// takes one out of the pool for its duration, so concurrent grabs never share a connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// One grab of the root window; grab_main_display() is grab_root(Transport::shared_memory_first).
// `used`, when given, receives the transport that delivered the picture.
std::optional<BgraFrame> grab_root(Transport transport, Transport* used = nullptr);

}  // namespace zarvo::platform::x11
