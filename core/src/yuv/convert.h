// Pixel conversion and scaling: full-range BT.601 (JPEG/JFIF) colour, bilinear downscale.
// Every function is pure, never fails and returns newly allocated output.
#pragma once

#include <cstddef>

#include "yuv/frame.h"

namespace zarvo {

// Scales src down so that it is at most max_width wide (0 = no limit), keeping the aspect ratio;
// a picture that is not wider than max_width comes back as an unchanged copy.
BgraFrame downscale(const BgraFrame& src, std::size_t max_width);

// BGRA -> planar 4:2:0 of the same size.
I420Frame bgra_to_i420(const BgraFrame& src);

// Decoded 4:2:0 (any strides) -> BGRA of the picture's size.
BgraFrame i420_to_bgra(const I420View& src);

// The same conversions into caller-owned output, for per-frame paths that keep their buffers:
// `out` is resized (its vectors keep their capacity, so a steady picture size allocates nothing)
// and completely overwritten. `out` must not share memory with the input.
void downscale_into(const BgraFrame& src, std::size_t max_width, BgraFrame& out);
void bgra_to_i420_into(const BgraFrame& src, I420Frame& out);
void i420_to_bgra_into(const I420View& src, BgraFrame& out);

// Preconditions of all of them: a BgraFrame holds width * height * 4 bytes; the planes of an
// I420View hold `height` luma rows and (height + 1) / 2 chroma rows of their strides, with
// stride_y >= width and chroma strides >= (width + 1) / 2, as decoders hand them out.

}  // namespace zarvo
