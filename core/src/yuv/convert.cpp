#include "yuv/convert.h"

#include "yuv/reference.h"

namespace zarvo {

void downscale_into(const BgraFrame& src, std::size_t max_width, BgraFrame& out) {
  out = yuv_ref::downscale(src, max_width);
}

void bgra_to_i420_into(const BgraFrame& src, I420Frame& out) { out = yuv_ref::bgra_to_i420(src); }

void i420_to_bgra_into(const I420View& src, BgraFrame& out) { out = yuv_ref::i420_to_bgra(src); }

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
