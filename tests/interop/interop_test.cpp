// Our direct-LAN host against controllers nobody here wrote: aiortc (Python) and headless
// Chromium, each making its own offer. A peer script goes through a session (wrong password,
// ping, video, quality, a file, the mouse) and prints what it saw as one JSON object; this test
// checks that and the host's side of each step.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/free_port.h"
#include "common/temp_home.h"
#include "zarvo.h"

namespace zarvo::itest {
bool pointer_on_display(int& x, int& y, int& width, int& height);
}

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kPassword = "interop-secret";
constexpr std::size_t kFileSize = 300000;  // 22 chunks

// The host's test bars as (R, G, B).
constexpr std::array<std::array<int, 3>, 6> kBars{
    {{220, 40, 40}, {40, 200, 40}, {40, 60, 220}, {220, 200, 40}, {200, 40, 200}, {40, 200, 200}}};
// Coding noise on flat bars stays within a few steps; a decoder reading the colours with the
// wrong range or matrix is off by up to 23 ((40, 200, 200) shown as (17, 193, 211)).
constexpr int kColourTolerance = 10;

int nearest_bar(const std::array<int, 3>& rgb, int& distance) {
  int best = -1;
  distance = 1 << 30;
  for (std::size_t i = 0; i < kBars.size(); ++i) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(rgb[c] - kBars[i][c]));
    if (d < distance) distance = d, best = static_cast<int>(i);
  }
  return best;
}

struct Messages {
  std::mutex m;
  std::vector<std::string> texts;
  static void cb(void* ctx, const char* text) {
    auto* self = static_cast<Messages*>(ctx);
    std::lock_guard lock(self->m);
    self->texts.emplace_back(text);
  }
  std::vector<std::string> get() {
    std::lock_guard lock(m);
    return texts;
  }
};

// Runs argv with stdout captured; killed when it outlives `limit`. Returns (exit status, output).
std::pair<int, std::string> run_peer(const std::vector<std::string>& argv,
                                     std::chrono::seconds limit) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Its output has ended: it exits in a moment (or is ended when it outlives the limit).
  int status = 0;
  bool exited = false;
  while (!exited && std::chrono::steady_clock::now() < until + 10s) {
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) std::this_thread::sleep_for(20ms);
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return {-1, text};
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

bool python_has(const char* modules) {
  const std::string cmd =
      std::string("/usr/bin/python3 -c 'import ") + modules + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool chromium_present() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }

struct Peer {
  const char* name;
  const char* script;
  bool (*available)();
  const char* missing;  // why it is skipped without it
};

class ForeignController : public testing::TestWithParam<Peer> {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
    ::setenv("ZARVO_NO_TURN", "1", 1);
    ::setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);  // nothing listens: harmless on loopback
    ::setenv("ZARVO_TEST_PATTERN", "1280x800", 1);
    ::setenv("ZARVO_SW_ENC", "1", 1);
  }
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << GetParam().missing;
    int x, y, w, h;
    if (!zarvo::itest::pointer_on_display(x, y, w, h)) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    zvo_share_set_msg_cb(nullptr, nullptr);
    zvo_share_stop();
  }

  zarvo::test::TempHome home_{"zarvo-interop"};
  Messages host_msgs_;
};

TEST_P(ForeignController, PassesADirectSession) {
  zvo_share_set_direct_password(kPassword);
  std::uint16_t port = 0;
  for (int i = 0; i < 5 && port == 0; ++i) {
    const std::uint16_t p = zarvo::test::free_port();
    if (zvo_share_start(p, 1280) == 0) port = p;
  }
  ASSERT_NE(port, 0);
  zvo_share_set_msg_cb(&Messages::cb, &host_msgs_);

  auto [status, out] =
      run_peer({"/usr/bin/python3", std::string(ZARVO_INTEROP_DIR "/") + GetParam().script,
                std::to_string(port), kPassword, std::to_string(kFileSize)},
               180s);
  ASSERT_EQ(status, 0) << out;
  const json r = json::parse(out, nullptr, false);
  ASSERT_TRUE(r.is_object()) << out;
  ASSERT_FALSE(r.contains("failure")) << r.dump();
  ASSERT_FALSE(r.contains("answer_error")) << r.dump();

  EXPECT_EQ(r.value("refused", ""), "密码错误");
  EXPECT_EQ(r.value("ping_echo", ""), R"({"t":"p","ts":1234.5})");
  EXPECT_EQ(r["first_size"], json::array({1280, 800}));
  EXPECT_EQ(r["quality_size"], json::array({640, 400}));
  // The stream the browser puts the track in (the track's own id is the receiver's, never
  // signalled).
  if (r.contains("stream_id")) {
    EXPECT_EQ(r["stream_id"], "zarvo");
  }

  // Every bar centre shows a bar colour, neighbours differ.
  ASSERT_TRUE(r["colours"].is_array() && r["colours"].size() >= 30) << r.dump();
  int previous = -1;
  for (std::size_t i = 0; i < r["colours"].size(); ++i) {
    const auto rgb = r["colours"][i].get<std::array<int, 3>>();
    int distance = 0;
    const int bar = nearest_bar(rgb, distance);
    EXPECT_LE(distance, kColourTolerance)
        << "bar centre " << i << " shows (" << rgb[0] << ", " << rgb[1] << ", " << rgb[2] << ")";
    EXPECT_NE(bar, previous) << i;
    previous = bar;
  }
  // About 30 pictures a second; a loaded build machine gets fewer through a software encoder.
  EXPECT_GE(r.value("fps", 0.0), 15.0);

  // The file arrived whole, and the host's shell heard of it.
  EXPECT_EQ(r.value("file_reply", ""), "ok");
  const std::string name = std::string("zarvo-from-") + GetParam().name + ".bin";
  const fs::path file = home_.path() / "Downloads" / name;
  std::string done;
  for (int i = 0; i < 250 && done.empty(); ++i) {
    for (const auto& t : host_msgs_.get()) {
      if (t.find("\"done\"") != std::string::npos) done = t;
    }
    if (done.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(done, json({{"a", "done"}, {"path", file.string()}, {"t", "fx"}}).dump());
  std::ifstream in(file, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(got.size(), kFileSize);
  for (std::size_t i = 0; i < kFileSize; ++i) {
    if (static_cast<unsigned char>(got[i]) != (i * 7 + 3) % 251) {
      ADD_FAILURE() << "byte " << i << " differs";
      break;
    }
  }

  // The move to (0.25, 0.75) was carried out before the ping behind it was echoed.
  EXPECT_EQ(r.value("after_mouse", ""), R"({"t":"p","ts":2})");
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(zarvo::itest::pointer_on_display(x, y, w, h));
  EXPECT_NEAR(x, w / 4, 2);
  EXPECT_NEAR(y, h * 3 / 4, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ForeignController,
    testing::Values(
        Peer{"aiortc", "aiortc_peer.py", [] { return python_has("aiortc, websockets"); },
             "needs Debian's python3-aiortc and python3-websockets"},
        Peer{"chromium", "chromium_peer.py", chromium_present, "needs Debian's chromium"}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
