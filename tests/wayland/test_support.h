// What the Wayland tests share: a helper program run as a child process that reports on its
// standard output, and the known picture (four quadrants: red, green, blue, white) shown by the
// probe client and sent by the test's PipeWire source.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wayland/wayland_screen.h"
#include "yuv/frame.h"

namespace zarvo::wltest {

using namespace std::chrono_literals;

// A child process whose output lines are collected by a reader thread. It is told to end by
// closing its standard input; one that has not ended 2 s later is killed.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int out[2], in[2];
    if (argv.empty() || pipe(out) != 0 || pipe(in) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::lock_guard lock(mu_);
        lines_.push_back(line);
        line.clear();
      }
      close(fd);
    });
  }
  ~Child() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) {
      for (int i = 0; i < 40; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(50ms);
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (reader_.joinable()) reader_.join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Writes a line to its standard input.
  bool send(const std::string& line) {
    const std::string l = line + "\n";
    return stdin_ >= 0 && write(stdin_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }

  // Waits for a line that starts with `prefix` after line number `from`; its index, or -1.
  int wait_line(const std::string& prefix, std::size_t from = 0,
                std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mu_);
        for (std::size_t i = from; i < lines_.size(); ++i) {
          if (lines_[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }
  std::string line(int i) {
    std::lock_guard lock(mu_);
    return i >= 0 && static_cast<std::size_t>(i) < lines_.size() ? lines_[i] : "";
  }
  std::string all() {
    std::lock_guard lock(mu_);
    std::string s;
    for (auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Size {
  int w = 0, h = 0;
};

// The BGRA pixel at (x, y) as red, green, blue.
inline std::array<int, 3> rgb_at(const BgraFrame& f, std::size_t x, std::size_t y) {
  const std::uint8_t* p = &f.pixels[(y * f.width + x) * 4];
  return {p[2], p[1], p[0]};
}

// Whether `f` is the known picture at `size`: its four quadrants in their colours.
inline bool is_probe_picture(const BgraFrame& f, Size size) {
  if (f.width != static_cast<std::size_t>(size.w) || f.height != static_cast<std::size_t>(size.h)) {
    return false;
  }
  struct Quadrant {
    double fx, fy;
    std::array<int, 3> rgb;
  };
  for (const Quadrant& q :
       {Quadrant{0.25, 0.25, {255, 0, 0}}, Quadrant{0.75, 0.25, {0, 255, 0}},
        Quadrant{0.25, 0.75, {0, 0, 255}}, Quadrant{0.75, 0.75, {255, 255, 255}}}) {
    if (rgb_at(f, static_cast<std::size_t>(q.fx * f.width),
               static_cast<std::size_t>(q.fy * f.height)) != q.rgb) {
      return false;
    }
  }
  return true;
}

// Waits for the known picture at `size` from `screen`; false when the stream ended (a lost or
// changed screen) or none came in time. `seen` says what came last.
inline bool picture_of(platform::wayland::WaylandScreen& screen, Size size, std::string& seen,
                       std::chrono::seconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    Grab g = screen.grab(0);
    if (g.status != GrabStatus::picture && g.status != GrabStatus::no_picture) {
      seen = "the stream ended: " + g.why;
      return false;
    }
    if (g.status == GrabStatus::picture) {
      seen = std::to_string(g.frame.width) + "x" + std::to_string(g.frame.height);
      if (is_probe_picture(g.frame, size)) return true;
    }
    std::this_thread::sleep_for(33ms);
  }
  return false;
}

}  // namespace zarvo::wltest
