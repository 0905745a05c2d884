#include "yuv/reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zarvo::yuv_ref {

std::size_t clamped_floor(double f, std::size_t n) {
  const double fl = std::floor(f);
  if (fl < 0.0) return 0;
  if (fl > static_cast<double>(n - 1)) return n - 1;
  return static_cast<std::size_t>(fl);
}

Size downscale_size(std::size_t width, std::size_t height, std::size_t max_width) {
  if (max_width == 0 || max_width >= width) return {width, height};
  // A picture without rows has nothing to sample: it stays empty instead of growing a row.
  if (height == 0) return {max_width, 0};
  const double sx = static_cast<double>(width) / static_cast<double>(max_width);
  double out_h = std::round(static_cast<double>(height) / sx);
  if (out_h < 1.0) out_h = 1.0;
  return {max_width, static_cast<std::size_t>(out_h)};
}

BgraFrame downscale(const BgraFrame& src, std::size_t max_width) {
  const std::size_t w = src.width;
  const std::size_t h = src.height;
  const Size size = downscale_size(w, h, max_width);
  if (size.width == w && size.height == h) return src;

  BgraFrame out;
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(size.width * size.height * 4);
  if (out.pixels.empty()) return out;

  const double sx = static_cast<double>(w) / static_cast<double>(max_width);
  const double sy = static_cast<double>(h) / static_cast<double>(size.height);
  const std::uint8_t* in = src.pixels.data();
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < size.height; ++i) {
    const double fy = sy * (static_cast<double>(i) + 0.5) - 0.5;
    const std::size_t y0 = clamped_floor(fy, h);
    const std::size_t y1 = std::min(y0 + 1, h - 1);
    const float wy = static_cast<float>(fy - static_cast<double>(y0));
    const std::uint8_t* r0 = in + y0 * w * 4;
    const std::uint8_t* r1 = in + y1 * w * 4;
    for (std::size_t j = 0; j < size.width; ++j) {
      const double fx = sx * (static_cast<double>(j) + 0.5) - 0.5;
      const std::size_t x0 = clamped_floor(fx, w);
      const std::size_t x1 = std::min(x0 + 1, w - 1);
      const float wx = static_cast<float>(fx - static_cast<double>(x0));
      for (std::size_t k = 0; k < 3; ++k) {
        const float p00 = r0[x0 * 4 + k];
        const float p01 = r0[x1 * 4 + k];
        const float p10 = r1[x0 * 4 + k];
        const float p11 = r1[x1 * 4 + k];
        const float value =
            (1.0f - wy) * ((1.0f - wx) * p00 + wx * p01) + ((1.0f - wx) * p10 + wx * p11) * wy;
        const float r = std::round(value);
        o[k] = static_cast<std::uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
      }
      o[3] = 255;
      o += 4;
    }
  }
  return out;
}

void bgra_to_i420_rows(const BgraFrame& src, I420Frame& out, std::size_t row_begin,
                       std::size_t row_end, std::size_t col_begin) {
  const std::size_t w = src.width;
  const std::size_t cw = w / 2;
  const std::size_t ch = src.height / 2;
  for (std::size_t y = row_begin; y < row_end; ++y) {
    const std::uint8_t* row = src.pixels.data() + y * w * 4;
    std::uint8_t* yrow = out.y.data() + y * w;
    for (std::size_t x = col_begin; x < w; ++x) {
      const std::uint8_t* p = row + x * 4;
      yrow[x] = luma(p[0], p[1], p[2]);
    }
    if (y % 2 != 0 || y / 2 >= ch) continue;
    std::uint8_t* urow = out.u.data() + (y / 2) * cw;
    std::uint8_t* vrow = out.v.data() + (y / 2) * cw;
    for (std::size_t bx = col_begin / 2; bx < cw; ++bx) {
      const std::uint8_t* p = row + bx * 8;
      const int luma_v = yrow[2 * bx];
      urow[bx] = chroma_b(p[0], luma_v);
      vrow[bx] = chroma_r(p[2], luma_v);
    }
  }
}

I420Frame bgra_to_i420(const BgraFrame& src) {
  I420Frame out;
  out.width = src.width;
  out.height = src.height;
  out.y.resize(src.width * src.height);
  out.u.resize((src.width / 2) * (src.height / 2));
  out.v.resize(out.u.size());
  bgra_to_i420_rows(src, out, 0, src.height, 0);
  return out;
}

void i420_to_bgra_row(const I420View& src, std::size_t row, std::size_t col_begin, std::uint8_t* out_row) {
  const std::uint8_t* yrow = src.y + row * src.stride_y;
  const std::uint8_t* urow = src.u + (row / 2) * src.stride_u;
  const std::uint8_t* vrow = src.v + (row / 2) * src.stride_v;
  for (std::size_t x = col_begin; x < src.width; ++x) {
    yuv_pixel(yrow[x], urow[x / 2], vrow[x / 2], out_row + x * 4);
  }
}

BgraFrame i420_to_bgra(const I420View& src) {
  BgraFrame out;
  out.width = src.width;
  out.height = src.height;
  out.pixels.resize(src.width * src.height * 4);
  for (std::size_t y = 0; y < src.height; ++y) {
    i420_to_bgra_row(src, y, 0, out.pixels.data() + y * src.width * 4);
  }
  return out;
}

}  // namespace zarvo::yuv_ref
