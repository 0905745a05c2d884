// Glass-to-glass latency on loopback: a host and a controller in this process, the host sending
// its stamped test picture as a screen of the given size, the controller's FrameCallback reading
// the stamp back. latency = wall clock at the FrameCallback - time stamped into the picture when
// it was made (capture, encode, packetize, loopback, depacketize, decode, convert).
//   GlassToGlass/1280/800, GlassToGlass/1920/1080
// Counters: p50_ms, p99_ms, max_ms and fps (pictures reaching the FrameCallback per second) over
// ZARVO_BENCH_SECONDS (default 10) after a 2 s warm-up. Needs $DISPLAY only for the injector.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "common/free_port.h"
#include "zarvo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvo::test::free_port;

std::uint32_t now_stamp() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return static_cast<std::uint32_t>(ms);
}

struct Samples {
  std::mutex m;
  std::vector<double> latency_ms;
  std::atomic<bool> recording{false};
  std::atomic<int> frames{0};
  std::atomic<int> unreadable{0};

  static void on_frame(void* ctx, std::uint32_t w, std::uint32_t h, const std::uint8_t* bgra,
                       std::uint32_t stride) {
    auto* self = static_cast<Samples*>(ctx);
    const std::uint32_t arrived = now_stamp();
    if (!self->recording) return;
    self->frames++;
    auto stamp = zarvo::read_stamp(bgra, w, h, stride);
    // A stamp from the future or more than 10 s old was misread.
    const std::uint32_t age = arrived - stamp.value_or(arrived + 1);
    if (!stamp || age > 10'000) {
      self->unreadable++;
      return;
    }
    std::lock_guard lock(self->m);
    self->latency_ms.push_back(static_cast<double>(age));
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void GlassToGlass(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const fs::path home = fs::temp_directory_path() / ("zarvo-latency-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
  ::setenv("ZARVO_NO_TURN", "1", 1);
  ::setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height);
  ::setenv("ZARVO_TEST_PATTERN", screen.c_str(), 1);
  const char* secs = std::getenv("ZARVO_BENCH_SECONDS");
  const auto seconds = std::chrono::seconds(secs && std::atoi(secs) > 0 ? std::atoi(secs) : 10);

  zvo_share_set_direct_password("bench");
  std::uint16_t port = 0;
  for (int i = 0; i < 5 && port == 0; ++i) {
    const std::uint16_t p = free_port();
    if (zvo_share_start(p, width) == 0) port = p;
  }
  if (port == 0) {
    state.SkipWithError("the host did not start");
    return;
  }
  if (zvo_control_connect_pwd("127.0.0.1", port, "bench") != 0) {
    zvo_share_stop();
    state.SkipWithError("the controller did not connect");
    return;
  }
  Samples samples;
  zvo_control_set_frame_cb(nullptr, &Samples::on_frame, &samples);

  for (auto _ : state) {
    std::this_thread::sleep_for(2s);  // warm-up: first key frame, rate control settling
    samples.recording = true;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(seconds);
    samples.recording = false;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(took.count());
    std::lock_guard lock(samples.m);
    state.counters["p50_ms"] = percentile(samples.latency_ms, 0.50);
    state.counters["p99_ms"] = percentile(samples.latency_ms, 0.99);
    state.counters["max_ms"] = percentile(samples.latency_ms, 1.0);
    state.counters["fps"] = samples.frames.load() / took.count();
    state.counters["unreadable"] = samples.unreadable.load();
  }
  zvo_control_disconnect();
  zvo_share_stop();
  zvo_share_wait_stopped(5000);
  fs::remove_all(home);
}

}  // namespace

BENCHMARK(GlassToGlass)
    ->Args({1280, 800})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
