// Host and controller of one process, talking over 127.0.0.1 through the public C interface:
// the host sends its test pattern (ZARVO_TEST_PATTERN=1) and injects into the X display of
// $DISPLAY; both sides gather ICE candidates on loopback only; received files go to a temporary
// HOME. The server-mode tests run the real zarvo-server as a child process.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.h"
#include "common/temp_home.h"
#include "zarvo.h"

namespace zarvo::itest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zarvo::test::free_port;

// Polls `pred` every 20 ms until it holds or the timeout passes.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

// Texts from one MessageCallback.
struct Messages {
  std::mutex m;
  std::vector<std::string> texts;
  static void cb(void* ctx, const char* text) {
    auto* self = static_cast<Messages*>(ctx);
    std::lock_guard lock(self->m);
    self->texts.emplace_back(text);
  }
  bool wait_for(const std::string& needle, std::chrono::milliseconds timeout = 10s) {
    return eventually(
        [&] {
          std::lock_guard lock(m);
          for (auto& t : texts) {
            if (t.find(needle) != std::string::npos) return true;
          }
          return false;
        },
        timeout);
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return texts;
  }
};

// Frames from the FrameCallback: a count and the latest picture.
struct Frames {
  std::mutex m;
  std::vector<std::uint8_t> latest;
  std::uint32_t width = 0, height = 0, stride = 0;
  std::atomic<int> count{0};
  static void cb(void* ctx, std::uint32_t w, std::uint32_t h, const std::uint8_t* bgra,
                 std::uint32_t stride) {
    auto* self = static_cast<Frames*>(ctx);
    std::lock_guard lock(self->m);
    self->latest.assign(bgra, bgra + std::size_t{stride} * h);
    self->width = w;
    self->height = h;
    self->stride = stride;
    self->count++;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
    ::setenv("ZARVO_NO_TURN", "1", 1);
    ::setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);  // nothing listens: harmless on loopback
    ::setenv("ZARVO_TEST_PATTERN", "1", 1);
    ::setenv("ZARVO_SW_ENC", "1", 1);
  }

  void TearDown() override {
    zvo_control_disconnect();
    zvo_share_set_msg_cb(nullptr, nullptr);
    zvo_share_stop();
    EXPECT_EQ(zvo_share_wait_stopped(10000), 0);  // the runs end asynchronously
  }

  // Starts the direct-LAN host with a known password; returns its port.
  std::uint16_t start_direct_host(const char* pwd = "it-secret", std::uint32_t width = 640) {
    zvo_share_set_direct_password(pwd);
    std::uint16_t port = 0;
    for (int i = 0; i < 5 && port == 0; ++i) {
      std::uint16_t p = free_port();
      if (zvo_share_start(p, width) == 0) port = p;
    }
    EXPECT_NE(port, 0) << "the direct host did not start";
    zvo_share_set_msg_cb(&Messages::cb, &host_msgs_);
    return port;
  }

  // Connects and registers both callbacks (as the shell does).
  bool connect_direct(std::uint16_t port, const char* pwd = "it-secret") {
    if (zvo_control_connect_pwd("127.0.0.1", port, pwd) != 0) return false;
    zvo_control_set_frame_cb(nullptr, &Frames::cb, &frames_);
    zvo_control_set_msg_cb(nullptr, &Messages::cb, &ctl_msgs_);
    return true;
  }

  std::string write_file(const std::string& name, std::size_t size) {
    auto p = (home_ / name).string();
    std::ofstream out(p, std::ios::binary);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < size; ++i) {
      x = x * 1103515245 + 12345;
      out.put(static_cast<char>(x >> 16));
    }
    return p;
  }
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string downloads(const std::string& name) { return (home_ / "Downloads" / name).string(); }

  zarvo::test::TempHome temp_home_{"zarvo-it"};
  fs::path home_ = temp_home_.path();
  Messages host_msgs_, ctl_msgs_;
  Frames frames_;
};

// The real zarvo-server on a free loopback port, as a child process.
class ServerProcess {
 public:
  // With cert and key files the server speaks TLS on its port (wss://).
  explicit ServerProcess(const fs::path& dir, const std::string& tls_cert = {},
                         const std::string& tls_key = {})
      : tls_(!tls_cert.empty()) {
    fs::create_directories(dir);
    const std::string port_file = (dir / "port").string();
    const std::string db = (dir / "server.db").string();
    const std::string logs = (dir / "logs").string();
    const std::string releases = (dir / "releases").string();
    fs::create_directories(logs);
    fs::create_directories(releases);
    // Everything the child needs is made before the fork (no allocation after it).
    std::vector<const char*> argv{ZARVO_SERVER_BIN, "serve",           "--listen",
                                  "127.0.0.1",      "--port",          "0",
                                  "--db",           db.c_str(),        "--logs",
                                  logs.c_str(),     "--releases",      releases.c_str(),
                                  "--port-file",    port_file.c_str(), "--quiet"};
    if (!tls_cert.empty()) {
      for (const char* a : {"--tls-cert", tls_cert.c_str(), "--tls-key", tls_key.c_str()}) {
        argv.push_back(a);
      }
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execv(ZARVO_SERVER_BIN, const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    eventually(
        [&] {
          std::ifstream in(port_file);
          int p = 0;
          if (in >> p && p > 0) port_ = static_cast<std::uint16_t>(p);
          return port_ != 0;
        },
        20s);
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(20ms);
      }
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  std::uint16_t port() const { return port_; }
  std::string url() const {
    return (tls_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_);
  }

 private:
  bool tls_ = false;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace zarvo::itest
