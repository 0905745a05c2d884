// The native controller's side of the browser benchmark: connects to a direct-LAN host through
// the public interface, reads the time stamp of every picture at the FrameCallback and prints one
// JSON line: {"frames":..,"seconds":..,"fps":..,"p50":..,"p95":..,"max":..,"unreadable":..}.
//
//   web_native_probe HOST PORT PWD SECONDS
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capturer.h"
#include "zarvo.h"

namespace {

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
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: web_native_probe HOST PORT PWD SECONDS\n");
    return 2;
  }
  const double seconds = std::atof(argv[4]);
  if (zvo_control_connect_pwd(argv[1], std::atoi(argv[2]), argv[3]) != 0) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  Samples s;
  zvo_control_set_frame_cb(nullptr, &Samples::on_frame, &s);
  // Warm-up: the first key frame and the encoder's start.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  s.recording = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  s.recording = false;
  zvo_control_set_frame_cb(nullptr, nullptr, nullptr);
  zvo_control_disconnect();
  std::vector<double> v;
  {
    std::lock_guard lock(s.m);
    v = s.latency_ms;
  }
  std::printf(
      "{\"frames\":%d,\"seconds\":%.1f,\"fps\":%.1f,\"p50\":%.1f,\"p95\":%.1f,\"max\":%.1f,"
      "\"unreadable\":%d}\n",
      s.frames.load(), seconds, s.frames.load() / seconds, percentile(v, 0.5), percentile(v, 0.95),
      v.empty() ? -1.0 : *std::max_element(v.begin(), v.end()), s.unreadable.load());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return 0;
}
