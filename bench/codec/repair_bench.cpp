// What a lost picture costs to repair: a P picture from a long-term reference the receiver
// confirmed, against a key frame made at the same moment by a twin encoder, on the scoring
// picture moving (every part of the screen changes) and at rest (a line being typed, a clock).
// The sender loses one picture `age` pictures after a long-term reference was confirmed; the
// counters are the two pictures' sizes and the repair's encode time.
//
//   RepairAfterLoss/W/H/moving(0)|still(1)/age
#include <benchmark/benchmark.h>

#include <chrono>

#include "capture/score_pattern.h"
#include "decode/decoder.h"
#include "encode/openh264_encoder.h"

namespace zarvo {
namespace {

void BM_RepairAfterLoss(benchmark::State& state) {
  const auto w = static_cast<std::size_t>(state.range(0));
  const auto h = static_cast<std::size_t>(state.range(1));
  const auto motion = state.range(2) != 0 ? ScoreMotion::Still : ScoreMotion::Full;
  const int age = static_cast<int>(state.range(3));
  double repair_bytes = 0, key_bytes = 0, repair_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    auto ltr = OpenH264Encoder::create(8'000'000, 30.0f, true);
    auto plain = OpenH264Encoder::create(8'000'000, 30.0f, false);
    auto dec = Decoder::create_repairable();
    if (!ltr.ok() || !plain.ok() || !dec.ok()) {
      state.SkipWithError("codec");
      return;
    }
    int confirmed_at = -1, idr = 0, last = -1;
    for (int i = 0;; ++i) {
      const BgraFrame pic = score_pattern(w, h, static_cast<std::uint32_t>(i * 33), motion);
      const bool lose = confirmed_at >= 0 && i == confirmed_at + age;
      const bool repair = confirmed_at >= 0 && i == confirmed_at + age + 1;
      if (repair) plain.value().force_key_frame();
      const auto t0 = std::chrono::steady_clock::now();
      auto a = ltr.value().encode_frame(pic);
      const auto t1 = std::chrono::steady_clock::now();
      auto b = plain.value().encode_frame(pic);
      if (!a.ok() || !b.ok()) {
        state.SkipWithError("encode");
        return;
      }
      if (repair) {
        repair_bytes += static_cast<double>(a.value().size());
        key_bytes += static_cast<double>(b.value().size());
        repair_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
        break;
      }
      if (lose) {
        ltr.value().recover_from_long_term(static_cast<std::uint32_t>(idr), last, last);
        continue;
      }
      auto out = dec.value().decode(a.value());
      const auto refs = dec.value().references();
      if (out.ok() && out.value().has_value()) {
        last = refs.frame_num;
        idr = refs.idr_pic_id;
        if (refs.marked_long_term >= 0 && confirmed_at < 0) {
          ltr.value().long_term_confirmed(static_cast<std::uint32_t>(idr), refs.marked_long_term);
          confirmed_at = i;
        }
      }
      if (i > 300) {
        state.SkipWithError("no long-term reference was marked");
        return;
      }
    }
    ++runs;
  }
  state.counters["repair_KB"] = repair_bytes / runs / 1000;
  state.counters["key_KB"] = key_bytes / runs / 1000;
  state.counters["repair_encode_ms"] = repair_ms / runs;
}

BENCHMARK(BM_RepairAfterLoss)
    ->ArgsProduct({{1920}, {1080}, {0, 1}, {3, 10, 25}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo

BENCHMARK_MAIN();
