// Screen capture cost: X11 (MIT-SHM) against a Wayland compositor's screen cast (PipeWire), at the
// screen size each desktop runs at (1920x1080 for the figures). Two kinds of figure:
//   *_Grab    one grab as fast as it goes: wall time per picture and this process's CPU per
//             picture (all threads: the PipeWire thread converts each picture as it arrives);
//   *_30fps   grabs paced at 30 a second as the streaming loop does (encoding left out): CPU of
//             this process and of the desktop's processes (X server; compositor, PipeWire,
//             portal) in percent of one core, from /proc.
// Run both in one go inside a headless GNOME (or sway), with an X server beside it for the X11
// side: scripts/bench-capture [gnome|sway]. Without a desktop a benchmark reports an error.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "capture/screen_source.h"
#include "platform/linux/capture_x11.h"
#include "platform/linux/wayland/wayland_screen.h"

namespace {

using namespace zarvo;
using Clock = std::chrono::steady_clock;

double process_cpu_s() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by the processes whose command name is in `names`.
double desktop_cpu_s(const std::set<std::string>& names) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (!names.count(line.substr(open + 1, close - open - 1))) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    total += static_cast<double>(utime + stime) / tick;
  }
  closedir(proc);
  return total;
}

std::unique_ptr<ScreenSource> open_x11(benchmark::State& state) {
  const char* d = std::getenv("ZARVO_BENCH_X_DISPLAY");
  if (d == nullptr) d = std::getenv("DISPLAY");
  if (d == nullptr) {
    state.SkipWithError("no X display (set ZARVO_BENCH_X_DISPLAY or DISPLAY)");
    return nullptr;
  }
  auto s = platform::x11::open_x11_screen(d);
  for (int i = 0; i < 5 && !s; ++i) {  // a busy X server refuses a connection now and then
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s = platform::x11::open_x11_screen(d);
  }
  if (!s) {
    state.SkipWithError(s.error().text.c_str());
    return nullptr;
  }
  return std::move(s).value();
}

std::unique_ptr<platform::wayland::WaylandScreen> open_wayland(benchmark::State& state) {
  if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
    state.SkipWithError("no Wayland desktop (run inside tests/wayland/stack.sh)");
    return nullptr;
  }
  auto s = platform::wayland::open_wayland_screen();
  if (!s) {
    state.SkipWithError(s.error().text.c_str());
    return nullptr;
  }
  // The first picture comes a moment after the cast starts.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (s.value()->grab(0).status != GrabStatus::picture && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::move(s).value();
}

void run_grab(benchmark::State& state, ScreenSource& src) {
  const double cpu0 = process_cpu_s();
  std::size_t w = 0, h = 0;
  for (auto _ : state) {
    Grab g = src.grab(0);
    if (g.status != GrabStatus::picture) {
      state.SkipWithError(("no picture: " + g.why).c_str());
      return;
    }
    w = g.frame.width;
    h = g.frame.height;
    benchmark::DoNotOptimize(g.frame.pixels.data());
  }
  state.counters["cpu_ms_per_picture"] =
      (process_cpu_s() - cpu0) * 1000 / static_cast<double>(state.iterations());
  state.counters["width"] = static_cast<double>(w);
  state.counters["height"] = static_cast<double>(h);
}

// received: pictures the source got from the desktop so far (0 where it cannot tell).
void run_paced(
    benchmark::State& state, ScreenSource& src, const std::set<std::string>& desktop,
    const std::function<std::uint64_t()>& received = [] { return 0; }) {
  constexpr auto kTick = std::chrono::nanoseconds(33'333'333);
  const double cpu0 = process_cpu_s(), desk0 = desktop_cpu_s(desktop);
  const std::uint64_t received0 = received();
  const auto t0 = Clock::now();
  auto next = t0;
  std::int64_t pictures = 0;
  for (auto _ : state) {
    if (src.grab(0).status == GrabStatus::picture) ++pictures;
    next += kTick;
    std::this_thread::sleep_until(next);
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  state.counters["host_cpu_pct"] = (process_cpu_s() - cpu0) / secs * 100;
  state.counters["desktop_cpu_pct"] = (desktop_cpu_s(desktop) - desk0) / secs * 100;
  state.counters["pictures_per_s"] = static_cast<double>(pictures) / secs;
  state.counters["received_per_s"] = static_cast<double>(received() - received0) / secs;
}

const std::set<std::string> kXServer = {"Xvfb", "Xorg", "Xwayland"};
const std::set<std::string> kCompositor = {
    "mutter",          "gnome-shell",           "sway", "kwin_wayland", "pipewire", "wireplumber",
    "xdg-desktop-por", "xdg-desktop-portal-wlr"};

void X11_Grab(benchmark::State& state) {
  if (auto s = open_x11(state)) run_grab(state, *s);
}
void Wayland_Grab(benchmark::State& state) {
  if (auto s = open_wayland(state)) run_grab(state, *s);
}
void X11_30fps(benchmark::State& state) {
  if (auto s = open_x11(state)) run_paced(state, *s, kXServer);
}
void Wayland_30fps(benchmark::State& state) {
  if (auto s = open_wayland(state)) {
    run_paced(state, *s, kCompositor, [&] { return s->stream().frames_received(); });
  }
}

BENCHMARK(X11_Grab)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Wayland_Grab)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(X11_30fps)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Wayland_30fps)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
