// What protects the direct-LAN endpoint from controllers that do not know the direct password:
//   - admission: connections that have not shown the password are limited per source address and
//     in total (each holds a socket and a read buffer); an accepted password frees the place;
//   - guesses: every comparison of a password is reserved before it is made, so a burst of
//     parallel offers gets no more guesses than a slow sequence. Per source address: at most
//     max_failures within failure_window. Host-wide: after free_host_failures failures (from any
//     addresses) every further one doubles a pause during which no guess is taken, up to
//     max_host_pause; an accepted password ends the pause, a quiet spell forgets the count.
// Thread-safe: the sessions run on several runtime threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zarvo::share {

struct DirectLimits {
  std::size_t unauth_per_address = 8;
  std::size_t unauth_total = 64;
  int max_failures = 5;  // per address within failure_window
  std::chrono::seconds failure_window{60};
  int free_host_failures = 10;  // host-wide, before the pauses begin
  std::chrono::seconds max_host_pause{300};
  std::chrono::seconds forget_host_failures{600};
  std::size_t max_addresses = 4096;  // failure records kept; the least recently used go first
};

class DirectGuard {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DirectGuard(DirectLimits limits = {}) : limits_(limits) {}
  DirectGuard(const DirectGuard&) = delete;
  DirectGuard& operator=(const DirectGuard&) = delete;

  // The place of one unauthenticated connection; given back when destroyed or released.
  class Admission {
   public:
    Admission() = default;
    Admission(Admission&& o) noexcept;
    Admission& operator=(Admission&& o) noexcept;
    ~Admission() { release(); }
    explicit operator bool() const { return guard_ != nullptr; }
    void release();

   private:
    friend class DirectGuard;
    Admission(DirectGuard* g, std::string addr) : guard_(g), addr_(std::move(addr)) {}
    DirectGuard* guard_ = nullptr;
    std::string addr_;
  };

  // A place for a new connection from addr; empty when its address or the host is at the limit.
  Admission admit(const std::string& addr);

  enum class Verdict { go, address_blocked, host_paused };
  // Reserves one guess for addr, counted as a failure until succeeded() takes it back.
  Verdict begin_attempt(const std::string& addr, Clock::time_point now = Clock::now());
  // The reserved guess was right.
  void succeeded(const std::string& addr);

  std::size_t unauthenticated() const;
  std::size_t tracked_addresses() const;

 private:
  struct Record {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
    Clock::time_point last_used{};
  };
  void leave(const std::string& addr);
  void evict_oldest_locked();

  const DirectLimits limits_;
  mutable std::mutex m_;
  std::unordered_map<std::string, std::size_t> unauth_;  // connections per address
  std::size_t unauth_total_ = 0;
  std::unordered_map<std::string, Record> records_;
  int host_failures_ = 0;
  Clock::time_point host_last_failure_{};
  Clock::time_point host_paused_until_{};
};

// Compares two secrets in constant time whatever their lengths: both are hashed first, so neither
// the position of the first difference nor the length of the expected one shows in the time.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace zarvo::share
