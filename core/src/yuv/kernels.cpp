// Highway compiles this file once per x86/Arm target (foreach_target.h); the dispatchers at the end
// pick the best one the CPU has. Every step mirrors the reference formulas exactly: integer
// divisions become multiply-high by constants verified below, and the bilinear arithmetic keeps
// separate single-precision multiplies and adds in the reference's order.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "yuv/kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <vector>

#include "yuv/kernels.h"
#include "yuv/reference.h"

#ifndef ZARVO_YUV_KERNELS_ONCE
#define ZARVO_YUV_KERNELS_ONCE
namespace zarvo::yuv_simd {
namespace {

// floor(256 * d / div) as (d * m) >> 16 for every chroma difference d in 0 ... 255.
constexpr bool magic_divides(std::uint32_t div, std::uint32_t m) {
  for (std::uint32_t d = 0; d < 256; ++d) {
    if ((d * m) >> 16 != (256 * d) / div) return false;
  }
  return true;
}
constexpr std::uint16_t kDiv453 = 37035;  // floor(2^24 / 453)
constexpr std::uint16_t kDiv360 = 46604;  // ceil(2^24 / 360): 256d/360 is whole for d = 45k
static_assert(magic_divides(453, kDiv453));
static_assert(magic_divides(360, kDiv360));

}  // namespace
}  // namespace zarvo::yuv_simd
#endif

HWY_BEFORE_NAMESPACE();
namespace zarvo::yuv_simd::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

std::int64_t Target() { return HWY_TARGET; }

#if HWY_TARGET == HWY_SCALAR
// One-lane vectors gain nothing over the reference forms, which the callers use instead.
bool Downscale(const DownscaleJob&) { return false; }
bool BgraToI420(const BgraFrame&, I420Frame&) { return false; }
bool I420ToBgra(const I420View&, std::uint8_t*) { return false; }
#else

// ---------------------------------------------------------------- downscale

#undef ZARVO_YUV_PERMUTE
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define ZARVO_YUV_PERMUTE 1
#else
#define ZARVO_YUV_PERMUTE 0
#endif

// Round half away from zero of v >= 0, exactly as the reference's roundf.
template <class DF>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> RoundHalfAway(DF df, hn::Vec<DF> v) {
  const hn::RebindToSigned<DF> di;
#if ZARVO_YUV_PERMUTE
  (void)df;
  (void)di;
  // v + 0.5 rounded toward zero never crosses the next integer by rounding (plain v + 0.5 does
  // for v just below 0.5), so truncating it gives the rounded v.
  return hn::Vec<decltype(di)>{_mm512_cvttps_epi32(
      _mm512_add_round_ps(v.raw, _mm512_set1_ps(0.5f), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC))};
#else
  // Truncate, then add one when the (exactly computed) fraction is at least one half.
  const auto t = hn::ConvertTo(di, v);
  const auto frac = hn::Sub(v, hn::ConvertTo(df, t));
  return hn::Sub(t, hn::BitCast(di, hn::VecFromMask(df, hn::Ge(frac, hn::Set(df, 0.5f)))));
#endif
}

// The bilinear blend of n output pixels from their four source pixels as 32-bit BGRA words
// (a = P(y0, x0), b = P(y0, x1), c = P(y1, x0), e = P(y1, x1)); returns the BGRA words with alpha
// 255. Single precision, separate multiplies and adds, in the reference's order.
template <class DF, class VI>
HWY_INLINE hn::Vec<hn::RebindToUnsigned<DF>> Blend(DF df, VI a, VI b, VI c, VI e, hn::Vec<DF> w0,
                                                   hn::Vec<DF> w1, hn::Vec<DF> wy0,
                                                   hn::Vec<DF> wy) {
  const hn::RebindToSigned<DF> di;
  const hn::RebindToUnsigned<DF> du;
  const hn::Repartition<std::uint8_t, DF> d8;
  // Byte k of every 32-bit lane moved to the lane's low byte, the rest zero.
  alignas(16) static constexpr std::uint8_t kPick[3][16] = {
      {0, 128, 128, 128, 4, 128, 128, 128, 8, 128, 128, 128, 12, 128, 128, 128},
      {1, 128, 128, 128, 5, 128, 128, 128, 9, 128, 128, 128, 13, 128, 128, 128},
      {2, 128, 128, 128, 6, 128, 128, 128, 10, 128, 128, 128, 14, 128, 128, 128}};
  auto channel = [&](int k) HWY_ATTR {
    const auto pick = hn::LoadDup128(d8, kPick[k]);
    auto f = [&](VI v) HWY_ATTR {
      return hn::ConvertTo(df, hn::BitCast(di, hn::TableLookupBytesOr0(hn::BitCast(d8, v), pick)));
    };
    const auto top = hn::Add(hn::Mul(w0, f(a)), hn::Mul(w1, f(b)));
    const auto bottom = hn::Add(hn::Mul(w0, f(c)), hn::Mul(w1, f(e)));
    const auto value = hn::Add(hn::Mul(wy0, top), hn::Mul(bottom, wy));
    // value is a convex blend of bytes, so it never rounds above 255: no clamp needed.
    return hn::BitCast(du, RoundHalfAway(df, value));
  };
  const auto vb = channel(0);
  const auto vg = channel(1);
  const auto vr = channel(2);
  return hn::Or(hn::Or(vb, hn::ShiftLeft<8>(vg)),
                hn::Or(hn::ShiftLeft<16>(vr), hn::Set(du, 0xFF000000u)));
}

#if ZARVO_YUV_PERMUTE
// With AVX-512 the source pixels come from two contiguous 16-pixel loads and a two-table
// permute instead of gathers (several times faster here). The columns are cut into blocks of at
// most 16 outputs whose source pixels all lie in one 32-pixel window.
struct alignas(64) PermuteBlock {
  std::int32_t i0[16], i1[16];  // x0 / x1 relative to base
  float w0[16], w1[16];
  std::int32_t base;            // first pixel of the window (window stays inside the row)
  std::int32_t count;           // outputs in this block
};

HWY_FLATTEN bool DownscaleByPermute(const DownscaleJob& job) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const hn::RebindToUnsigned<decltype(df)> du;
  const std::size_t w = job.src_width;
  const std::size_t ow = job.out_width;

  thread_local std::vector<PermuteBlock> plan;
  plan.clear();
  for (std::size_t j = 0; j < ow;) {
    PermuteBlock blk{};
    blk.base = std::min(job.cols.x0[j], static_cast<std::int32_t>(w - 32));
    std::size_t k = 0;
    for (; k < 16 && j + k < ow && job.cols.x1[j + k] - blk.base < 32; ++k) {
      blk.i0[k] = job.cols.x0[j + k] - blk.base;
      blk.i1[k] = job.cols.x1[j + k] - blk.base;
      blk.w0[k] = job.cols.w0[j + k];
      blk.w1[k] = job.cols.w1[j + k];
    }
    blk.count = static_cast<std::int32_t>(k);  // >= 1: x1[j] <= x0[j] + 1 and x1[j] < w
    plan.push_back(blk);
    j += k;
  }

  auto permute = [&](decltype(hn::Zero(di)) lo, decltype(lo) idx, decltype(lo) hi) HWY_ATTR {
    return decltype(lo){_mm512_permutex2var_epi32(lo.raw, idx.raw, hi.raw)};
  };
  for (std::size_t r = 0; r < job.out_height; ++r) {
    const auto* p0 = reinterpret_cast<const std::int32_t*>(job.src) + job.y0[r] * w;
    const auto* p1 = reinterpret_cast<const std::int32_t*>(job.src) + job.y1[r] * w;
    auto* o = reinterpret_cast<std::uint32_t*>(job.out) + r * ow;
    const auto wy = hn::Set(df, job.wy[r]);
    const auto wy0 = hn::Set(df, 1.0f - job.wy[r]);
    std::size_t j = 0;
    for (const PermuteBlock& blk : plan) {
      const auto i0 = hn::Load(di, blk.i0);
      const auto i1 = hn::Load(di, blk.i1);
      const auto lo0 = hn::LoadU(di, p0 + blk.base), hi0 = hn::LoadU(di, p0 + blk.base + 16);
      const auto lo1 = hn::LoadU(di, p1 + blk.base), hi1 = hn::LoadU(di, p1 + blk.base + 16);
      const auto px = Blend(df, permute(lo0, i0, hi0), permute(lo0, i1, hi0), permute(lo1, i0, hi1),
                            permute(lo1, i1, hi1), hn::Load(df, blk.w0), hn::Load(df, blk.w1), wy0, wy);
      // A full store spills into the next block's columns, which that block then overwrites;
      // only at the row's end must the store stop exactly.
      if (j + 16 <= ow) {
        hn::StoreU(px, du, o + j);
      } else {
        hn::BlendedStore(px, hn::FirstN(du, static_cast<std::size_t>(blk.count)), du, o + j);
      }
      j += static_cast<std::size_t>(blk.count);
    }
  }
  return true;
}
#endif  // ZARVO_YUV_PERMUTE

HWY_FLATTEN bool Downscale(const DownscaleJob& job) {
  const hn::ScalableTag<float> df;
  const hn::RebindToSigned<decltype(df)> di;
  const hn::RebindToUnsigned<decltype(df)> du;
  const std::size_t n = hn::Lanes(df);
  const std::size_t w = job.src_width;
  const std::size_t ow = job.out_width;
  if (ow < n) return false;
#if ZARVO_YUV_PERMUTE
  if (w >= 32) return DownscaleByPermute(job);
#endif

  const ColumnTable& cols = job.cols;
  for (std::size_t r = 0; r < job.out_height; ++r) {
    // Pixels are read as whole 32-bit words by index; rows are 4-byte aligned.
    const auto* p0 = reinterpret_cast<const std::int32_t*>(job.src) + job.y0[r] * w;
    const auto* p1 = reinterpret_cast<const std::int32_t*>(job.src) + job.y1[r] * w;
    auto* o = reinterpret_cast<std::uint32_t*>(job.out) + r * ow;
    const auto wy = hn::Set(df, job.wy[r]);
    const auto wy0 = hn::Set(df, 1.0f - job.wy[r]);
    auto block = [&](std::size_t j) HWY_ATTR {
      const auto i0 = hn::LoadU(di, cols.x0 + j);
      const auto i1 = hn::LoadU(di, cols.x1 + j);
      const auto px = Blend(df, hn::GatherIndex(di, p0, i0), hn::GatherIndex(di, p0, i1),
                            hn::GatherIndex(di, p1, i0), hn::GatherIndex(di, p1, i1),
                            hn::LoadU(df, cols.w0 + j), hn::LoadU(df, cols.w1 + j), wy0, wy);
      hn::StoreU(px, du, o + j);
    };
    std::size_t j = 0;
    for (; j + n <= ow; j += n) block(j);
    // The last, partial vector is redone over the final n columns (same bytes where they overlap).
    if (j < ow) block(ow - n);
  }
  return true;
}

// ---------------------------------------------------------------- bgra_to_i420

HWY_FLATTEN bool BgraToI420(const BgraFrame& src, I420Frame& out) {
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::RepartitionToWide<decltype(d8)> d16;
  const hn::RebindToSigned<decltype(d16)> di16;
  const hn::Half<decltype(d8)> dh8;
  const std::size_t n = hn::Lanes(d8);
  const std::size_t w = src.width;
  if (w < n) return false;
  const std::size_t h = src.height;
  const std::size_t cw = w / 2;
  const std::size_t ch = h / 2;

  const auto lo = hn::Set(d16, 0x00FF);
  const auto hi = hn::Set(d16, 0xFF00);
  const auto kb = hn::Set(d16, 29);
  const auto kg = hn::Set(d16, 150);
  const auto kr = hn::Set(d16, 77);
  const auto c128 = hn::Set(d16, 128);
  const auto m453 = hn::Set(d16, kDiv453);
  const auto m360 = hn::Set(d16, kDiv360);

  // 128 + trunc(256 * (c - y) / div), clamped: the quotient of the positive or the negative
  // difference, each by multiply-high.
  auto chroma = [&](decltype(lo) c, decltype(lo) y, decltype(lo) m) HWY_ATTR {
    const auto up = hn::MulHigh(hn::SaturatedSub(c, y), m);
    const auto down = hn::MulHigh(hn::SaturatedSub(y, c), m);
    const auto v = hn::SaturatedSub(hn::Add(c128, up), down);  // 0 ... 272
    return hn::DemoteTo(dh8, hn::BitCast(di16, v));             // saturates at 255
  };

  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = src.pixels.data() + y * w * 4;
    std::uint8_t* yrow = out.y.data() + y * w;
    const bool with_chroma = y % 2 == 0 && y / 2 < ch;
    std::uint8_t* urow = out.u.data() + (y / 2) * cw;
    std::uint8_t* vrow = out.v.data() + (y / 2) * cw;
    auto block = [&](std::size_t x) HWY_ATTR {
      hn::Vec<decltype(d8)> b, g, r, a;
      hn::LoadInterleaved4(d8, row + x * 4, b, g, r, a);
      const auto b16 = hn::BitCast(d16, b);
      const auto g16 = hn::BitCast(d16, g);
      const auto r16 = hn::BitCast(d16, r);
      // Even pixels in the low bytes of the 16-bit lanes, odd pixels in the high bytes.
      const auto be = hn::And(b16, lo), ge = hn::And(g16, lo), re = hn::And(r16, lo);
      const auto bo = hn::ShiftRight<8>(b16), go = hn::ShiftRight<8>(g16),
                 ro = hn::ShiftRight<8>(r16);
      // The weights sum to 256, so each sum fits 16 bits and its high byte is the luma.
      const auto ye = hn::Add(hn::Add(hn::Mul(be, kb), hn::Mul(ge, kg)), hn::Mul(re, kr));
      const auto yo = hn::Add(hn::Add(hn::Mul(bo, kb), hn::Mul(go, kg)), hn::Mul(ro, kr));
      const auto yl = hn::ShiftRight<8>(ye);
      hn::StoreU(hn::BitCast(d8, hn::Or(yl, hn::And(yo, hi))), d8, yrow + x);
      if (with_chroma) {
        hn::StoreU(chroma(be, yl, m453), dh8, urow + x / 2);
        hn::StoreU(chroma(re, yl, m360), dh8, vrow + x / 2);
      }
    };
    std::size_t x = 0;
    for (; x + n <= w; x += n) block(x);
    // Redo the last n columns, starting on an even column so chroma blocks line up; that leaves
    // the last column of an odd width, which has no chroma block of its own.
    if (x < w) block((w - n) & ~std::size_t{1});
    if (w % 2 != 0) {
      const std::uint8_t* p = row + (w - 1) * 4;
      yrow[w - 1] = yuv_ref::luma(p[0], p[1], p[2]);
    }
  }
  return true;
}

// ---------------------------------------------------------------- i420_to_bgra

HWY_FLATTEN bool I420ToBgra(const I420View& src, std::uint8_t* out) {
  const hn::ScalableTag<std::uint8_t> d8;
  const hn::RepartitionToWide<decltype(d8)> d16;
  const hn::Half<decltype(d8)> dh8;
  const std::size_t n = hn::Lanes(d8);
  const std::size_t w = src.width;
  if (w < n) return false;
  const std::size_t h = src.height;

  const auto c128 = hn::Set(d16, 128);
  const auto dup = hn::Set(d16, 0x0101);
  const auto alpha = hn::Set(d8, 255);
  // floor(k * c / 256) = MulHigh(c, k * 256) for the four factors, on magnitudes 0 ... 128.
  const auto k197 = hn::Set(d16, 197 * 256);  // 453 = 256 + 197
  const auto k104 = hn::Set(d16, 104 * 256);  // 360 = 256 + 104
  const auto k88 = hn::Set(d16, 88 * 256);
  const auto k184 = hn::Set(d16, 184 * 256);

  for (std::size_t y = 0; y < h; y += 2) {
    const std::uint8_t* y0 = src.y + y * src.stride_y;
    const std::uint8_t* y1 = y0 + src.stride_y;
    const std::uint8_t* urow = src.u + (y / 2) * src.stride_u;
    const std::uint8_t* vrow = src.v + (y / 2) * src.stride_v;
    std::uint8_t* o0 = out + y * w * 4;
    std::uint8_t* o1 = o0 + w * 4;
    const bool second = y + 1 < h;
    auto block = [&](std::size_t x) HWY_ATTR {
      // One 16-bit lane per chroma sample, i.e. per pixel pair.
      const auto u = hn::PromoteTo(d16, hn::LoadU(dh8, urow + x / 2));
      const auto v = hn::PromoteTo(d16, hn::LoadU(dh8, vrow + x / 2));
      // Signed chroma as magnitude of its positive and negative part (one of them is 0), so each
      // truncating division becomes a floor of a magnitude.
      const auto up = hn::SaturatedSub(u, c128), un = hn::SaturatedSub(c128, u);
      const auto vp = hn::SaturatedSub(v, c128), vn = hn::SaturatedSub(c128, v);
      const auto b_up = hn::Add(up, hn::MulHigh(up, k197));
      const auto b_down = hn::Add(un, hn::MulHigh(un, k197));
      const auto r_up = hn::Add(vp, hn::MulHigh(vp, k104));
      const auto r_down = hn::Add(vn, hn::MulHigh(vn, k104));
      // G = Y - trunc(88U/256) - trunc(184V/256): net the two terms before clamping.
      const auto g_plus = hn::Add(hn::MulHigh(un, k88), hn::MulHigh(vn, k184));
      const auto g_minus = hn::Add(hn::MulHigh(up, k88), hn::MulHigh(vp, k184));
      const auto g_up = hn::SaturatedSub(g_plus, g_minus);
      const auto g_down = hn::SaturatedSub(g_minus, g_plus);
      // Every value is 0 ... 226: repeat it in both bytes of its lane for the pixel pair.
      const auto bu = hn::BitCast(d8, hn::Mul(b_up, dup)), bd = hn::BitCast(d8, hn::Mul(b_down, dup));
      const auto gu = hn::BitCast(d8, hn::Mul(g_up, dup)), gd = hn::BitCast(d8, hn::Mul(g_down, dup));
      const auto ru = hn::BitCast(d8, hn::Mul(r_up, dup)), rd = hn::BitCast(d8, hn::Mul(r_down, dup));
      // Y + d clamped to 0 ... 255 with saturating byte arithmetic.
      auto row = [&](const std::uint8_t* yr, std::uint8_t* o) HWY_ATTR {
        const auto lum = hn::LoadU(d8, yr + x);
        const auto b = hn::SaturatedSub(hn::SaturatedAdd(lum, bu), bd);
        const auto g = hn::SaturatedSub(hn::SaturatedAdd(lum, gu), gd);
        const auto r = hn::SaturatedSub(hn::SaturatedAdd(lum, ru), rd);
        hn::StoreInterleaved4(b, g, r, alpha, d8, o + x * 4);
      };
      row(y0, o0);
      if (second) row(y1, o1);
    };
    std::size_t x = 0;
    for (; x + n <= w; x += n) block(x);
    if (x < w) block((w - n) & ~std::size_t{1});
    if (w % 2 != 0) {  // the last column of an odd width, as above
      const std::size_t c = (w - 1) / 2;
      yuv_ref::yuv_pixel(y0[w - 1], urow[c], vrow[c], o0 + (w - 1) * 4);
      if (second) yuv_ref::yuv_pixel(y1[w - 1], urow[c], vrow[c], o1 + (w - 1) * 4);
    }
  }
  return true;
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace zarvo::yuv_simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zarvo::yuv_simd {

HWY_EXPORT(Target);
HWY_EXPORT(Downscale);
HWY_EXPORT(BgraToI420);
HWY_EXPORT(I420ToBgra);

const char* active_target() { return hwy::TargetName(HWY_DYNAMIC_DISPATCH(Target)()); }

bool downscale(const DownscaleJob& job) { return HWY_DYNAMIC_DISPATCH(Downscale)(job); }

bool bgra_to_i420(const BgraFrame& src, I420Frame& out) {
  return HWY_DYNAMIC_DISPATCH(BgraToI420)(src, out);
}

bool i420_to_bgra(const I420View& src, std::uint8_t* out) {
  return HWY_DYNAMIC_DISPATCH(I420ToBgra)(src, out);
}

}  // namespace zarvo::yuv_simd
#endif
