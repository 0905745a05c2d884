// Conversion speed on cold frames (not in cache, as a fresh capture is), side by side with
// libyuv's nearest functions as the yardstick (they do not give our bytes; speed only), and the
// plain reference forms. Each benchmark cycles through enough distinct source pictures to
// overflow the last-level cache; the output buffer is reused, as the encoder and decoder do.
// On a shared, noisy machine compare figures of one run only, with repetitions interleaved:
//   yuv_bench --benchmark_filter='ours|libyuv' --benchmark_repetitions=10
//             --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)
#include <benchmark/benchmark.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>

#include <cstdint>
#include <random>
#include <vector>

#include "yuv/convert.h"
#include "yuv/kernels.h"
#include "yuv/reference.h"

namespace {

using namespace zarvo;

constexpr std::size_t kColdBytes = 192u << 20;  // well beyond any L3 of this class of machine

std::vector<BgraFrame> bgra_pool(std::size_t w, std::size_t h) {
  const std::size_t count = std::max<std::size_t>(4, kColdBytes / (w * h * 4) + 1);
  std::vector<BgraFrame> pool(count);
  std::mt19937 rng(1);
  for (auto& f : pool) {
    f.width = w;
    f.height = h;
    f.pixels.resize(w * h * 4);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
      // smooth ramps with noise, roughly like a desktop
      f.pixels[i] = static_cast<std::uint8_t>((i / 4 % w) / 3 + (rng() & 15));
    }
  }
  return pool;
}

std::vector<I420Frame> i420_pool(std::size_t w, std::size_t h) {
  const auto src = bgra_pool(w, h);
  std::vector<I420Frame> pool;
  const std::size_t count = std::max<std::size_t>(4, kColdBytes / (w * h * 3 / 2) + 1);
  for (std::size_t i = 0; i < count; ++i) pool.push_back(yuv_ref::bgra_to_i420(src[i % src.size()]));
  return pool;
}

I420View view_of(const I420Frame& f) {
  return {f.y.data(), f.u.data(), f.v.data(), f.stride_y(), f.stride_uv(), f.stride_uv(), f.width, f.height};
}

void set_label(benchmark::State& state, std::size_t pixels) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
  state.SetLabel(yuv_simd::active_target());
}

// ------------------------------------------------------------------ bgra -> i420

void BM_BgraToI420(benchmark::State& state, int impl) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const auto pool = bgra_pool(w, h);
  I420Frame out = yuv_ref::bgra_to_i420(pool[0]);
  std::size_t k = 0;
  for (auto _ : state) {
    const BgraFrame& src = pool[k++ % pool.size()];
    if (impl == 0) {
      bgra_to_i420_into(src, out);
    } else if (impl == 1) {
      libyuv::ARGBToJ420(src.pixels.data(), static_cast<int>(w * 4), out.y.data(), static_cast<int>(w),
                         out.u.data(), static_cast<int>(w / 2), out.v.data(), static_cast<int>(w / 2),
                         static_cast<int>(w), static_cast<int>(h));
    } else {
      out = yuv_ref::bgra_to_i420(src);
    }
    benchmark::DoNotOptimize(out.y.data());
    benchmark::ClobberMemory();
  }
  set_label(state, w * h);
}

// ------------------------------------------------------------------ i420 -> bgra

void BM_I420ToBgra(benchmark::State& state, int impl) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const auto pool = i420_pool(w, h);
  BgraFrame out;
  out.pixels.resize(w * h * 4);
  std::size_t k = 0;
  for (auto _ : state) {
    const I420Frame& src = pool[k++ % pool.size()];
    if (impl == 0) {
      i420_to_bgra_into(view_of(src), out);
    } else if (impl == 1) {
      libyuv::J420ToARGB(src.y.data(), static_cast<int>(w), src.u.data(), static_cast<int>(w / 2),
                         src.v.data(), static_cast<int>(w / 2), out.pixels.data(), static_cast<int>(w * 4),
                         static_cast<int>(w), static_cast<int>(h));
    } else {
      out = yuv_ref::i420_to_bgra(view_of(src));
    }
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
  set_label(state, w * h);
}

// ------------------------------------------------------------------ downscale

void BM_Downscale(benchmark::State& state, int impl) {
  const auto w = static_cast<std::size_t>(state.range(0)), h = static_cast<std::size_t>(state.range(1));
  const auto max_width = static_cast<std::size_t>(state.range(2));
  const auto pool = bgra_pool(w, h);
  const auto size = yuv_ref::downscale_size(w, h, max_width);
  BgraFrame out;
  out.pixels.resize(size.width * size.height * 4);
  std::size_t k = 0;
  for (auto _ : state) {
    const BgraFrame& src = pool[k++ % pool.size()];
    if (impl == 0) {
      downscale_into(src, max_width, out);
    } else if (impl == 1) {
      libyuv::ARGBScale(src.pixels.data(), static_cast<int>(w * 4), static_cast<int>(w), static_cast<int>(h),
                        out.pixels.data(), static_cast<int>(size.width * 4), static_cast<int>(size.width),
                        static_cast<int>(size.height), libyuv::kFilterBilinear);
    } else {
      out = yuv_ref::downscale(src, max_width);
    }
    benchmark::DoNotOptimize(out.pixels.data());
    benchmark::ClobberMemory();
  }
  set_label(state, size.width * size.height);
}

void conversion_sizes(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({2560, 1600})->Args({3024, 1964})->Unit(benchmark::kMillisecond);
}
void scale_sizes(benchmark::internal::Benchmark* b) {
  b->Args({3024, 1964, 1280})->Args({2560, 1600, 1920})->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(BM_BgraToI420, ours, 0)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_BgraToI420, libyuv_ARGBToJ420, 1)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_BgraToI420, reference, 2)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_I420ToBgra, ours, 0)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_I420ToBgra, libyuv_J420ToARGB, 1)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_I420ToBgra, reference, 2)->Apply(conversion_sizes);
BENCHMARK_CAPTURE(BM_Downscale, ours, 0)->Apply(scale_sizes);
BENCHMARK_CAPTURE(BM_Downscale, libyuv_ARGBScale_bilinear, 1)->Apply(scale_sizes);
BENCHMARK_CAPTURE(BM_Downscale, reference, 2)->Apply(scale_sizes);

}  // namespace

BENCHMARK_MAIN();
