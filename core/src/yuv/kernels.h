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

// One output row of a downscale from the source rows r0 and r1 (BGRA) with the row weight wy.
bool downscale_row(const std::uint8_t* r0, const std::uint8_t* r1, float wy, const ColumnTable& cols,
                   std::size_t out_width, std::uint8_t* out);

// Name of the instruction set the dispatcher currently picks ("AVX3", "AVX2", ...).
const char* active_target();

// Whole pictures; `out` has its planes sized already.
bool bgra_to_i420(const BgraFrame& src, I420Frame& out);
bool i420_to_bgra(const I420View& src, std::uint8_t* out);

}  // namespace zarvo::yuv_simd
