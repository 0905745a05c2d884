#include "yuv/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "yuv/kernels.h"
#include "yuv/reference.h"

namespace zarvo {

namespace {

using yuv_ref::clamped_floor;

// Row and column tables of the downscale, kept per thread so that a steady stream of frames of
// one size allocates nothing after the first.
struct DownscaleScratch {
  std::vector<std::int32_t> x0, x1, y0, y1;
  std::vector<float> w0, w1, wy;
};

}  // namespace

void downscale_into(const BgraFrame& src, std::size_t max_width, BgraFrame& out) {
  const std::size_t w = src.width;
  const std::size_t h = src.height;
  const yuv_ref::Size size = yuv_ref::downscale_size(w, h, max_width);
  if (size.width == w && size.height == h) {
    out.width = w;
    out.height = h;
    out.pixels.assign(src.pixels.begin(), src.pixels.end());
    return;
  }
  out.width = size.width;
  out.height = size.height;
  out.pixels.resize(size.width * size.height * 4);
  if (out.pixels.empty()) return;

  thread_local DownscaleScratch t;
  const double sx = static_cast<double>(w) / static_cast<double>(max_width);
  const double sy = static_cast<double>(h) / static_cast<double>(size.height);
  t.x0.resize(size.width);
  t.x1.resize(size.width);
  t.w0.resize(size.width);
  t.w1.resize(size.width);
  for (std::size_t j = 0; j < size.width; ++j) {
    const double fx = sx * (static_cast<double>(j) + 0.5) - 0.5;
    const std::size_t x0 = clamped_floor(fx, w);
    const float wx = static_cast<float>(fx - static_cast<double>(x0));
    t.x0[j] = static_cast<std::int32_t>(x0);
    t.x1[j] = static_cast<std::int32_t>(std::min(x0 + 1, w - 1));
    t.w0[j] = 1.0f - wx;
    t.w1[j] = wx;
  }
  t.y0.resize(size.height);
  t.y1.resize(size.height);
  t.wy.resize(size.height);
  for (std::size_t i = 0; i < size.height; ++i) {
    const double fy = sy * (static_cast<double>(i) + 0.5) - 0.5;
    const std::size_t y0 = clamped_floor(fy, h);
    t.y0[i] = static_cast<std::int32_t>(y0);
    t.y1[i] = static_cast<std::int32_t>(std::min(y0 + 1, h - 1));
    t.wy[i] = static_cast<float>(fy - static_cast<double>(y0));
  }
  const yuv_simd::DownscaleJob job{src.pixels.data(), w, out.pixels.data(), size.width, size.height,
                                   t.y0.data(), t.y1.data(), t.wy.data(),
                                   {t.x0.data(), t.x1.data(), t.w0.data(), t.w1.data()}};
  // Narrower than one vector: the whole (tiny) picture the plain way.
  if (!yuv_simd::downscale(job)) out = yuv_ref::downscale(src, max_width);
}

void bgra_to_i420_into(const BgraFrame& src, I420Frame& out) {
  out.width = src.width;
  out.height = src.height;
  out.y.resize(src.width * src.height);
  out.u.resize((src.width / 2) * (src.height / 2));
  out.v.resize(out.u.size());
  if (!yuv_simd::bgra_to_i420(src, out)) yuv_ref::bgra_to_i420_rows(src, out, 0, src.height, 0);
}

void i420_to_bgra_into(const I420View& src, BgraFrame& out) {
  out.width = src.width;
  out.height = src.height;
  out.pixels.resize(src.width * src.height * 4);
  if (yuv_simd::i420_to_bgra(src, out.pixels.data())) return;
  for (std::size_t y = 0; y < src.height; ++y) {
    yuv_ref::i420_to_bgra_row(src, y, 0, out.pixels.data() + y * src.width * 4);
  }
}

BgraFrame downscale(const BgraFrame& src, std::size_t max_width) {
  BgraFrame out;
  downscale_into(src, max_width, out);
  return out;
}

I420Frame bgra_to_i420(const BgraFrame& src) {
  I420Frame out;
  bgra_to_i420_into(src, out);
  return out;
}

BgraFrame i420_to_bgra(const I420View& src) {
  BgraFrame out;
  i420_to_bgra_into(src, out);
  return out;
}

}  // namespace zarvo
