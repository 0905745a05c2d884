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

}  // namespace zarvo
