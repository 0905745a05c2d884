// The scoring picture and the scorer: what they cost, and where the line between an intact and
// a damaged picture lies.
//   ScorePatternRender/W/H  drawing one picture (the host does it instead of a screen grab)
//   ScorePicture/W/H        the scorer's work per picture: recompute it and compare
//   ScoreCalibration/W/H/K  5 s of the scoring picture (stamps 33 ms apart) through the software
//                           encoder at K kbit/s (0: the bit rate the host uses for that size),
//                           decoded twice: as sent, and with one picture in 30 lost and nothing
//                           repairing it (the decoder conceals what it can). Counters: the
//                           encoder's output (kbit/s, skipped pictures, key-frame and mean other
//                           picture size) and the worst-tile PSNR of clean and of damaged
//                           pictures, with how many fall on the wrong side of kIntactDb.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "capture/score_pattern.h"
#include "encode/openh264_encoder.h"
#include "scorer.h"
#include "yuv/convert.h"

#include <wels/codec_api.h>

namespace {

using zarvo::BgraFrame;
using zarvo::cli::kIntactDb;

void ScorePatternRender(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)),
             h = static_cast<std::size_t>(state.range(1));
  const zarvo::ScorePattern p(w, h);
  std::vector<std::uint8_t> out(w * h * 4);
  std::uint32_t stamp = 1'000'000;
  for (auto _ : state) {
    p.render(stamp, out.data(), w * 4);
    stamp += 33;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ScorePatternRender)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void ScorePicture(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)),
             h = static_cast<std::size_t>(state.range(1));
  const zarvo::ScorePattern p(w, h);
  const BgraFrame got = zarvo::score_pattern(w, h, 1'000'000);
  std::vector<std::uint8_t> want(w * h * 4);
  for (auto _ : state) {
    p.render(1'000'000, want.data(), w * 4);
    auto s = zarvo::cli::score_picture(got.pixels.data(), w * 4, want.data(), w * 4, w, h);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(ScorePicture)->Args({1280, 800})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1,
                    static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// An OpenH264 decoder that shows what it can when references are missing (it conceals the
// damage), as a receiver that does not freeze on loss would: the damaged pictures the scorer has
// to tell apart.
class ConcealingDecoder {
 public:
  ConcealingDecoder() {
    WelsCreateDecoder(&d_);
    SDecodingParam p;
    std::memset(&p, 0, sizeof p);
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
    p.eEcActiveIdc = ERROR_CON_SLICE_MV_COPY_CROSS_IDR;
    d_->Initialize(&p);
    int level = WELS_LOG_QUIET;
    d_->SetOption(DECODER_OPTION_TRACE_LEVEL, &level);
  }
  ~ConcealingDecoder() {
    d_->Uninitialize();
    WelsDestroyDecoder(d_);
  }
  ConcealingDecoder(const ConcealingDecoder&) = delete;
  ConcealingDecoder& operator=(const ConcealingDecoder&) = delete;

  std::optional<BgraFrame> decode(const std::vector<std::uint8_t>& au) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    d_->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), planes, &info);
    if (info.iBufferStatus != 1 || planes[0] == nullptr) return std::nullopt;
    const auto& sys = info.UsrData.sSystemBuffer;
    zarvo::I420View v;
    v.y = planes[0];
    v.u = planes[1];
    v.v = planes[2];
    v.stride_y = static_cast<std::size_t>(sys.iStride[0]);
    v.stride_u = v.stride_v = static_cast<std::size_t>(sys.iStride[1]);
    v.width = static_cast<std::size_t>(sys.iWidth);
    v.height = static_cast<std::size_t>(sys.iHeight);
    return zarvo::i420_to_bgra(v);
  }

 private:
  ISVCDecoder* d_ = nullptr;
};

// Args: width, height, encoder bit rate in kbit/s (0: the host's own rate for that size).
void ScoreCalibration(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0)),
             h = static_cast<std::size_t>(state.range(1));
  const auto rate = state.range(2) > 0 ? static_cast<std::uint32_t>(state.range(2) * 1000)
                                       : zarvo::bit_rate_for(w, h, 30);
  constexpr int kPictures = 150;
  for (auto _ : state) {
    auto enc = zarvo::OpenH264Encoder::create(rate, 30.0f);
    if (!enc) {
      state.SkipWithError(enc.error().text.c_str());
      return;
    }
    struct Unit {
      std::uint32_t stamp;
      std::vector<std::uint8_t> bytes;
      bool key = false;  // holds an IDR slice
    };
    std::vector<Unit> units;
    std::size_t total = 0, skipped = 0, idr = 0, others = 0, other_bytes = 0;
    for (int i = 0; i < kPictures; ++i) {
      const std::uint32_t stamp = 2'000'000 + static_cast<std::uint32_t>(i) * 33;
      auto au = enc->encode_frame(zarvo::score_pattern(w, h, stamp));
      if (!au) {
        state.SkipWithError(au.error().text.c_str());
        return;
      }
      if (au->empty()) {
        ++skipped;
        continue;
      }
      total += au->size();
      if (units.empty()) {
        idr = au->size();
      } else {
        ++others;
        other_bytes += au->size();
      }
      bool key = false;
      const auto& b = au.value();
      for (std::size_t k = 0; k + 4 < b.size(); ++k) {
        if (b[k] == 0 && b[k + 1] == 0 && b[k + 2] == 1 && (b[k + 3] & 0x1f) == 5) key = true;
      }
      units.push_back({stamp, std::move(au.value()), key});
    }
    // Every picture as sent, and then with one picture in 30 lost (from the 20th on): the
    // pictures after a loss are decoded against a missing reference until the next key frame
    // (the encoder's periodic one) repairs the stream.
    const zarvo::ScorePattern pattern(w, h);
    std::vector<std::uint8_t> want(w * h * 4);
    ConcealingDecoder clean_dec, hurt_dec;
    std::vector<double> clean, hurt;
    bool damaged = false;
    for (std::size_t i = 0; i < units.size(); ++i) {
      pattern.render(units[i].stamp, want.data(), w * 4);
      auto score = [&](const std::optional<BgraFrame>& got, std::vector<double>& into) {
        if (!got || got->width != w || got->height != h) return;
        into.push_back(
            zarvo::cli::score_picture(got->pixels.data(), w * 4, want.data(), w * 4, w, h)
                .worst_tile_db);
      };
      score(clean_dec.decode(units[i].bytes), clean);
      const bool lost = i >= 20 && i % 30 == 20;
      if (lost) {
        damaged = true;
        continue;
      }
      if (units[i].key) damaged = false;
      auto got = hurt_dec.decode(units[i].bytes);
      if (damaged) score(got, hurt);
    }
    auto count = [](const std::vector<double>& v, auto pred) {
      return static_cast<double>(std::count_if(v.begin(), v.end(), pred));
    };
    state.counters["kbps"] = static_cast<double>(total) * 8 / (kPictures / 30.0) / 1000;
    state.counters["skipped"] = static_cast<double>(skipped);
    state.counters["idr_kB"] = static_cast<double>(idr) / 1000;
    state.counters["other_kB"] =
        others ? static_cast<double>(other_bytes) / static_cast<double>(others) / 1000 : 0;
    state.counters["clean_worst_min"] = percentile(clean, 0);
    state.counters["clean_worst_p1"] = percentile(clean, 0.01);
    state.counters["clean_worst_p50"] = percentile(clean, 0.5);
    state.counters["clean_under"] = count(clean, [](double v) { return v < kIntactDb; });
    state.counters["hurt_worst_p50"] = percentile(hurt, 0.5);
    state.counters["hurt_worst_max"] = percentile(hurt, 1);
    state.counters["hurt_over"] = count(hurt, [](double v) { return v >= kIntactDb; });
    state.counters["hurt_pictures"] = static_cast<double>(hurt.size());
  }
}
BENCHMARK(ScoreCalibration)
    ->Args({1280, 800, 0})
    ->Args({1920, 1080, 0})
    ->Args({1280, 800, 1000})
    ->Args({1920, 1080, 2000})
    ->Args({1920, 1080, 16000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
