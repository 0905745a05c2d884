// Time source of the server. Rate limits and token expiry read it through this interface so that
// tests can move time forward instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace zarvo::server {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch. May be called from any thread.
  virtual std::int64_t now_ms() const = 0;
  std::int64_t now_s() const { return now_ms() / 1000; }
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
};

// A clock that only moves when told to (tests).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 1'800'000'000'000) : ms_(start_ms) {}
  std::int64_t now_ms() const override { return ms_.load(); }
  void advance_ms(std::int64_t d) { ms_ += d; }
  void advance_s(std::int64_t d) { ms_ += d * 1000; }

 private:
  std::atomic<std::int64_t> ms_;
};

}  // namespace zarvo::server
