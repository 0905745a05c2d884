// Picture types shared by capture, conversion, encoding and decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zarvo {

// An owned BGRA picture: bytes B, G, R, A per pixel, rows tightly packed (stride = width * 4).
struct BgraFrame {
  std::vector<std::uint8_t> pixels;
  std::size_t width = 0;
  std::size_t height = 0;
};

// An owned planar 4:2:0 picture (the software encoder's source). Chroma planes are
// floor(width / 2) x floor(height / 2) with stride floor(width / 2).
struct I420Frame {
  std::vector<std::uint8_t> y, u, v;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t stride_y() const { return width; }
  std::size_t stride_uv() const { return width / 2; }
};

// A borrowed 4:2:0 picture as a decoder hands it out; strides may exceed the visible width.
struct I420View {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  std::size_t stride_y = 0, stride_u = 0, stride_v = 0;
  std::size_t width = 0, height = 0;
};

}  // namespace zarvo
