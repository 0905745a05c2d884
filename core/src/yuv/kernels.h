// Vector forms of the three conversions (Highway, dispatched at run time to the best target the
// CPU has). Each produces exactly the bytes of the yuv_ref forms; each returns false, having
// written nothing, when the picture is too narrow for one vector of the chosen target, and the
// caller then uses the reference form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yuv/frame.h"

namespace zarvo::yuv_simd {

// The column tables of one downscale: for output column j the source pixels x0[j] and x1[j] and
// the single-precision weights w0[j] = 1 - wx and w1[j] = wx.
struct ColumnTable {
  const std::int32_t* x0;
  const std::int32_t* x1;
  const float* w0;
  const float* w1;
};

// A whole downscale: row tables like the column tables (source rows y0/y1 and weight wy per
// output row), the source picture and the sized output.
struct DownscaleJob {
  const std::uint8_t* src;
  std::size_t src_width;
  std::uint8_t* out;
  std::size_t out_width;
  std::size_t out_height;
  const std::int32_t* y0;
  const std::int32_t* y1;
  const float* wy;
  ColumnTable cols;
};
bool downscale(const DownscaleJob& job);

// Name of the instruction set the dispatcher currently picks ("AVX3", "AVX2", ...).
const char* active_target();

// Whole pictures; `out` has its planes sized already.
bool bgra_to_i420(const BgraFrame& src, I420Frame& out);
bool i420_to_bgra(const I420View& src, std::uint8_t* out);

}  // namespace zarvo::yuv_simd
