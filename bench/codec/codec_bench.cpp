// H.264 software encode and decode of a synthetic desktop, against bare OpenH264 on the same
// pictures in the same run (compare figures of one run only: this machine is noisy).
//
// The desktop: flat panels, text-like strokes, a window that moves a few pixels a frame and a
// full scroll of the page every 30 frames. Every picture is made fresh and the cache is then
// flushed (outside the timing), as a new capture is not in cache either.
//
//   BareEncode/W/H     OpenH264 EncodeFrame of the I420 picture (converted outside the timing)
//   EncodeBgra/W/H     OpenH264Encoder::encode_bgra: banded copy + bgra_to_i420 + encode
//   ConvertWhole/W/H   bgra_to_i420_into of the whole picture alone (the conversion's share)
//   BareDecode/W/H     OpenH264 DecodeFrameNoDelay of the encoded stream
//   DecodePath/W/H     Decoder::decode + i420_to_bgra (the controller's video task)
//   DecodePathInto/W/H Decoder::decode + i420_to_bgra_into a kept buffer
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "encode/openh264_encoder.h"
#include "encode/openh264_params.h"
#include "yuv/convert.h"

namespace zarvo {
namespace {

constexpr float kFps = 30.0f;

// A page taller than the screen (it scrolls) and a window drawn on top.
class Desktop {
 public:
  Desktop(std::size_t w, std::size_t h) : w_(w), h_(h), page_h_(h * 3) {
    page_.resize(w_ * page_h_ * 4);
    for (std::size_t y = 0; y < page_h_; ++y) {
      for (std::size_t x = 0; x < w_; ++x) {
        std::uint8_t* p = &page_[(y * w_ + x) * 4];
        std::uint8_t b = 245, g = 245, r = 245;
        if (x < w_ / 6) b = 60, g = 50, r = 45;                                        // side bar
        if ((y / 220) % 4 == 1 && x > w_ / 4 && x < w_ / 2) b = 210, g = 140, r = 70;  // picture
        // Lines of "text": short dark strokes in rows 14 px apart with word gaps.
        const std::size_t line = y % 18, col = x % 9;
        const std::size_t word = (x / 54 + y / 18) % 7;
        if (x > w_ / 5 && line >= 4 && line <= 13 && word != 0 &&
            (col == 1 || (line == 8 && col < 6) || ((x * 7 + y * 3) % 11 == 0)))
          b = g = r = 30;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    }
  }

  // Picture n: the page scrolled by a screen third every 30 pictures, a window moving 3 px a
  // picture to the right and 1 px down.
  void draw(std::size_t n, BgraFrame& out) const {
    out.width = w_;
    out.height = h_;
    out.pixels.resize(w_ * h_ * 4);
    const std::size_t scroll = ((n / 30) * (h_ / 3)) % (page_h_ - h_);
    std::memcpy(out.pixels.data(), page_.data() + scroll * w_ * 4, w_ * h_ * 4);
    const std::size_t ww = w_ / 3, wh = h_ / 3;
    const std::size_t wx = (w_ / 8 + n * 3) % (w_ - ww), wy = (h_ / 8 + n) % (h_ - wh);
    for (std::size_t y = 0; y < wh; ++y) {
      std::uint8_t* row = out.pixels.data() + ((wy + y) * w_ + wx) * 4;
      for (std::size_t x = 0; x < ww; ++x) {
        std::uint8_t v = (y < 24) ? 90 : ((y % 16 == 7 && x % 7 > 1 && x > 12) ? 40 : 250);
        row[x * 4] = v, row[x * 4 + 1] = v, row[x * 4 + 2] = (y < 24) ? 160 : v;
        row[x * 4 + 3] = 255;
      }
    }
  }

 private:
  std::size_t w_, h_, page_h_;
  std::vector<std::uint8_t> page_;
};

const Desktop& desktop(std::size_t w, std::size_t h) {
  static std::map<std::pair<std::size_t, std::size_t>, std::unique_ptr<Desktop>> cache;
  auto& d = cache[{w, h}];
  if (!d) d = std::make_unique<Desktop>(w, h);
  return *d;
}

// Pushes the picture out of the caches, as a fresh capture is.
void flush_cache() {
  static std::vector<std::uint8_t> junk(64 << 20);
  static std::uint8_t v = 0;
  std::memset(junk.data(), ++v, junk.size());
  benchmark::DoNotOptimize(junk.data());
}

struct BareEncoder {
  struct Destroy {
    void operator()(ISVCEncoder* e) const {
      e->Uninitialize();
      WelsDestroySVCEncoder(e);
    }
  };
  std::unique_ptr<ISVCEncoder, Destroy> enc;

  // The same parameter set as OpenH264Encoder.
  BareEncoder(int w, int h, int bit_rate) {
    ISVCEncoder* raw = nullptr;
    WelsCreateSVCEncoder(&raw);
    enc.reset(raw);
    int level = WELS_LOG_ERROR;
    raw->SetOption(ENCODER_OPTION_TRACE_LEVEL, &level);
    SEncParamExt p;
    std::memset(&p, 0, sizeof p);
    raw->GetDefaultParams(&p);
    zarvo::set_stream_params(p, w, h, kFps, bit_rate);
    raw->InitializeExt(&p);
  }

  std::size_t encode(const I420Frame& f) {
    SSourcePicture src;
    std::memset(&src, 0, sizeof src);
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = int(f.width);
    src.iPicHeight = int(f.height);
    src.iStride[0] = int(f.stride_y());
    src.iStride[1] = src.iStride[2] = int(f.stride_uv());
    src.pData[0] = const_cast<unsigned char*>(f.y.data());
    src.pData[1] = const_cast<unsigned char*>(f.u.data());
    src.pData[2] = const_cast<unsigned char*>(f.v.data());
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    enc->EncodeFrame(&src, &info);
    return info.eFrameType == videoFrameTypeSkip ? 0 : std::size_t(info.iFrameSizeInBytes);
  }
};

void report(benchmark::State& state, std::size_t bytes, std::size_t frames, std::size_t skipped) {
  state.counters["kbps"] = frames ? double(bytes) * 8 * kFps / double(frames) / 1000 : 0;
  state.counters["skipped%"] = frames ? 100.0 * double(skipped) / double(frames) : 0;
}

void BM_BareEncode(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  BareEncoder enc(int(w), int(h), int(bit_rate_for(w, h, 30)));
  BgraFrame bgra;
  I420Frame i420;
  std::size_t n = 0, bytes = 0, skipped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop(w, h).draw(n++, bgra);
    bgra_to_i420_into(bgra, i420);
    flush_cache();
    state.ResumeTiming();
    std::size_t out = enc.encode(i420);
    bytes += out;
    skipped += out == 0;
  }
  report(state, bytes, n, skipped);
}

void BM_EncodeBgra(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  auto enc = OpenH264Encoder::create(bit_rate_for(w, h, 30), kFps);
  BgraFrame bgra;
  std::size_t n = 0, bytes = 0, skipped = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop(w, h).draw(n++, bgra);
    flush_cache();
    state.ResumeTiming();
    auto out = enc->encode_bgra(bgra.pixels.data(), w, h);
    if (!out) {
      state.SkipWithError(out.error().text.c_str());
      return;
    }
    bytes += out->size();
    skipped += out->empty();
  }
  report(state, bytes, n, skipped);
}

void BM_ConvertWhole(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  BgraFrame bgra;
  I420Frame i420;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    desktop(w, h).draw(n++, bgra);
    flush_cache();
    state.ResumeTiming();
    bgra_to_i420_into(bgra, i420);
    benchmark::DoNotOptimize(i420.y.data());
  }
}

// The encoded stream of 120 desktop pictures (one intra period).
const std::vector<std::vector<std::uint8_t>>& stream(std::size_t w, std::size_t h) {
  static std::map<std::pair<std::size_t, std::size_t>, std::vector<std::vector<std::uint8_t>>>
      cache;
  auto& s = cache[{w, h}];
  if (s.empty()) {
    auto enc = OpenH264Encoder::create(bit_rate_for(w, h, 30), kFps);
    BgraFrame bgra;
    for (std::size_t n = 0; n < 120; ++n) {
      desktop(w, h).draw(n, bgra);
      auto au = enc->encode_bgra(bgra.pixels.data(), w, h);
      if (au && !au->empty()) s.push_back(std::move(*au));
    }
  }
  return s;
}

void BM_BareDecode(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  const auto& aus = stream(w, h);
  ISVCDecoder* dec = nullptr;
  WelsCreateDecoder(&dec);
  SDecodingParam param;
  std::memset(&param, 0, sizeof param);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
  dec->Initialize(&param);
  std::size_t i = 0, pictures = 0;
  for (auto _ : state) {
    const auto& au = aus[i++ % aus.size()];
    unsigned char* planes[3] = {};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    dec->DecodeFrameNoDelay(au.data(), int(au.size()), planes, &info);
    pictures += info.iBufferStatus == 1;
    benchmark::DoNotOptimize(planes[0]);
  }
  state.counters["pictures%"] = 100.0 * double(pictures) / double(i);
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
}

void BM_DecodePath(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  const auto& aus = stream(w, h);
  auto dec = Decoder::create();
  std::size_t i = 0, pictures = 0;
  for (auto _ : state) {
    auto pic = dec->decode(aus[i++ % aus.size()]);
    if (pic && *pic) {
      BgraFrame bgra = i420_to_bgra(**pic);  // allocated per picture, as the video task does
      benchmark::DoNotOptimize(bgra.pixels.data());
      ++pictures;
    }
  }
  state.counters["pictures%"] = 100.0 * double(pictures) / double(i);
}

void BM_DecodePathInto(benchmark::State& state) {
  const auto w = std::size_t(state.range(0)), h = std::size_t(state.range(1));
  const auto& aus = stream(w, h);
  auto dec = Decoder::create();
  BgraFrame bgra;
  std::size_t i = 0, pictures = 0;
  for (auto _ : state) {
    auto pic = dec->decode(aus[i++ % aus.size()]);
    if (pic && *pic) {
      i420_to_bgra_into(**pic, bgra);
      benchmark::DoNotOptimize(bgra.pixels.data());
      ++pictures;
    }
  }
  state.counters["pictures%"] = 100.0 * double(pictures) / double(i);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({1280, 800})->Args({1920, 1080})->Args({2560, 1600});
  b->Unit(benchmark::kMillisecond)->MinTime(2.0);
}

// For the short conversion alone: its untimed part (a fresh picture, a cache flush) is far longer
// than the timed one, so a fixed count keeps the run short.
void sizes_fixed(benchmark::internal::Benchmark* b) {
  b->Args({1280, 800})->Args({1920, 1080})->Args({2560, 1600});
  b->Unit(benchmark::kMillisecond)->Iterations(300);
}

BENCHMARK(BM_BareEncode)->Apply(sizes);
BENCHMARK(BM_EncodeBgra)->Apply(sizes);
BENCHMARK(BM_ConvertWhole)->Apply(sizes_fixed);
BENCHMARK(BM_BareDecode)->Apply(sizes);
BENCHMARK(BM_DecodePath)->Apply(sizes);
BENCHMARK(BM_DecodePathInto)->Apply(sizes);

}  // namespace
}  // namespace zarvo

BENCHMARK_MAIN();
