// File transfer throughput on loopback, host and controller in this process, against the raw
// data-channel throughput measured in the same run:
//   RawDataChannel       14000-byte binary messages over a bare "ctl" channel pair
//   FileTransfer/0       send_file through a files-only session (no video)
//   FileTransfer/1       the same with the host's 1280-wide test pattern streaming beside it
// File size: ZARVO_BENCH_FILE_MB (default 1024). peak_rss_mb is the process's peak resident size
// after the run (host and controller together); compare it across file sizes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "control/connect.h"
#include "control/file_transfer.h"
#include "lib/runtime.h"
#include "rtc/blocking.h"
#include "rtc/peer_connection.h"
#include "common/free_port.h"
#include "zarvo.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvo::test::free_port;

std::uint64_t file_bytes() {
  const char* v = std::getenv("ZARVO_BENCH_FILE_MB");
  const long mb = v ? std::atol(v) : 1024;
  return static_cast<std::uint64_t>(mb > 0 ? mb : 1024) * 1024 * 1024;
}

double peak_rss_mb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void loopback_env(const fs::path& home) {
  ::setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
  ::setenv("ZARVO_NO_TURN", "1", 1);
  ::setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);
  ::setenv("ZARVO_TEST_PATTERN", "1", 1);
  ::setenv("HOME", home.c_str(), 1);
}


std::string with_candidates(zarvo::rtc::PeerConnection& pc) {
  for (int i = 0; i < 60; ++i) {
    auto d = pc.local_description();
    if (d && d->find("a=candidate:") != std::string::npos) return *d;
    std::this_thread::sleep_for(50ms);
  }
  return pc.local_description().value_or("");
}

void RawDataChannel(benchmark::State& state) {
  using namespace zarvo::rtc;
  const std::uint64_t total = file_bytes();
  PcConfig cfg;
  cfg.loopback_only = true;
  std::mutex m;
  std::condition_variable cv;
  std::shared_ptr<DataChannel> host_dc;
  std::atomic<std::uint64_t> received{0};

  PcEvents ce;
  auto ctl = PeerConnection::create(cfg, std::move(ce));
  PcEvents he;
  he.on_data_channel = [&](std::shared_ptr<DataChannel> d) {
    DcEvents ev;
    ev.on_message = [&](DcMessage msg) {
      received += msg.data.size();
      cv.notify_all();
    };
    d->set_events(std::move(ev));
    std::lock_guard lock(m);
    host_dc = d;
    cv.notify_all();
  };
  auto host = PeerConnection::create(cfg, std::move(he));
  if (!ctl || !host) {
    state.SkipWithError("peer connection");
    return;
  }
  auto dc = (*ctl)->create_data_channel("ctl");
  auto offer = zarvo::rtc::block_on_result((*ctl)->create_offer());
  (void)zarvo::rtc::block_on_result((*ctl)->set_local_description(SdpType::Offer, *offer));
  (void)zarvo::rtc::block_on_result(
      (*host)->set_remote_description(SdpType::Offer, with_candidates(**ctl)));
  auto answer = zarvo::rtc::block_on_result((*host)->create_answer());
  (void)zarvo::rtc::block_on_result((*host)->set_local_description(SdpType::Answer, *answer));
  (void)zarvo::rtc::block_on_result(
      (*ctl)->set_remote_description(SdpType::Answer, with_candidates(**host)));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!(*dc)->is_open() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);

  for (auto _ : state) {
    received = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t sent = 0; sent < total; sent += 14000) {
      std::vector<std::uint8_t> chunk(std::min<std::uint64_t>(14000, total - sent), 0x5a);
      if (!(*dc)->send_binary_blocking(std::move(chunk))) {
        state.SkipWithError("send failed");
        break;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    std::unique_lock lock(m);
    while (received.load() < total && std::chrono::steady_clock::now() < deadline) {
      cv.wait_for(lock, 100ms);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  (*ctl)->close_blocking();
  (*host)->close_blocking();
}

void FileTransfer(benchmark::State& state) {
  const bool video = state.range(0) != 0;
  const std::uint64_t total = file_bytes();
  const fs::path home = fs::temp_directory_path() / ("zarvo-bench-" + std::to_string(::getpid()));
  fs::create_directories(home);
  loopback_env(home);
  const std::string src = (home / "big.bin").string();
  {
    std::ofstream out(src, std::ios::binary);
    std::vector<char> block(1 << 20, 'z');
    for (std::uint64_t n = 0; n < total; n += block.size()) out.write(block.data(), block.size());
  }
  zvo_share_set_direct_password("bench");
  const std::uint16_t port = free_port();
  if (zvo_share_start(port, 1280) != 0) {
    state.SkipWithError("host did not start");
    return;
  }
  auto session = zarvo::control::connect_direct("127.0.0.1", port, video, std::string("bench"));
  if (!session) {
    state.SkipWithError(session.error().text.c_str());
    zvo_share_stop();
    return;
  }
  std::this_thread::sleep_for(2s);  // connection up, video flowing
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = zarvo::control::send_file(**session, src);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!r) {
      state.SkipWithError(r.error().text.c_str());
      break;
    }
    fs::remove_all(home / "Downloads");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
  state.counters["peak_rss_mb"] = peak_rss_mb();
  zarvo::control::disconnect(*session);
  zvo_share_stop();
  zvo_share_wait_stopped(5000);
  fs::remove_all(home);
}

}  // namespace

BENCHMARK(RawDataChannel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FileTransfer)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
