// The plain scalar forms of the three conversions, written step for step as the formulas read.
// They are the yardstick every fast form is tested against byte for byte, and the fallback for
// pictures too small for a vector. Compiled with -ffp-contract=off: a fused multiply-add in the
// bilinear weights changes output bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuv/frame.h"

namespace zarvo::yuv_ref {

// Output size of downscale(width x height, max_width); equal to the input when nothing shrinks.
struct Size {
  std::size_t width = 0;
  std::size_t height = 0;
};
Size downscale_size(std::size_t width, std::size_t height, std::size_t max_width);

// floor(f) clamped to 0 ... n - 1 (n > 0): the source row or column of a bilinear sample.
std::size_t clamped_floor(double f, std::size_t n);

BgraFrame downscale(const BgraFrame& src, std::size_t max_width);
I420Frame bgra_to_i420(const BgraFrame& src);
BgraFrame i420_to_bgra(const I420View& src);

// Per-pixel and per-row building blocks, shared with the fast forms for their tails.

// Luma of one BGRA pixel.
inline std::uint8_t luma(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  return static_cast<std::uint8_t>((29 * b + 150 * g + 77 * r) >> 8);
}
inline std::uint8_t clamp_byte(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
// Cb / Cr from a pixel's blue or red byte and its luma (integer division truncates toward zero).
inline std::uint8_t chroma_b(int b, int y) { return clamp_byte(128 + (256 * (b - y)) / 453); }
inline std::uint8_t chroma_r(int r, int y) { return clamp_byte(128 + (256 * (r - y)) / 360); }

// One BGRA pixel from Y and raw (uncentred) Cb/Cr bytes.
inline void yuv_pixel(int y, int cb, int cr, std::uint8_t* out) {
  const int u = cb - 128;
  const int v = cr - 128;
  out[0] = clamp_byte(y + (453 * u) / 256);
  out[1] = clamp_byte(y - (88 * u) / 256 - (184 * v) / 256);
  out[2] = clamp_byte(y + (360 * v) / 256);
  out[3] = 255;
}

// bgra_to_i420 for the rows [row_begin, row_end) and the columns [col_begin, width): writes Y of
// every such pixel and, on even rows, Cb/Cr of the blocks whose top-left column is even and in range
// (col_begin must be even). The output frame must already have its planes sized.
void bgra_to_i420_rows(const BgraFrame& src, I420Frame& out, std::size_t row_begin,
                       std::size_t row_end, std::size_t col_begin);

// i420_to_bgra of one output row from column col_begin on.
void i420_to_bgra_row(const I420View& src, std::size_t row, std::size_t col_begin, std::uint8_t* out_row);

}  // namespace zarvo::yuv_ref
