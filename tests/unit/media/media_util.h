// Helpers shared by the media tests: synthetic pictures and H.264 NAL unit inspection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "yuv/frame.h"

namespace zarvo::test {

// A desktop-like picture: flat areas, a few coloured blocks and thin dark strokes.
inline BgraFrame desktop_picture(std::size_t w, std::size_t h, std::size_t seed = 0) {
  BgraFrame f{std::vector<std::uint8_t>(w * h * 4), w, h};
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &f.pixels[(y * w + x) * 4];
      std::uint8_t b = 230, g = 230, r = 230;  // window background
      if (((x + seed) / 64 + y / 48) % 5 == 0) b = 200, g = 90, r = 40;
      if (((x + seed) / 128 + y / 96) % 7 == 3) b = 60, g = 180, r = 220;
      if (y % 16 == 5 && (x / 6) % 3 != 0) b = g = r = 20;  // text-like strokes
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
  return f;
}

// NAL unit types of an Annex B stream, in order (3- or 4-byte start codes; emulation prevention
// keeps 00 00 01 out of the units themselves).
inline std::vector<int> nal_types(const std::vector<std::uint8_t>& au) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < au.size(); ++i) {
    if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
      types.push_back(au[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

}  // namespace zarvo::test
