// Limits on failed authorisations (device passwords, account logins, invitation codes) and
// sliding-window budgets (failed requests, new devices, log uploads).
//
// RateLimiter, for guesses of a secret. An attempt is checked and reserved in one step
// (try_attempt): from then on it counts as a failure, so attempts that are checked while it is
// still being verified (argon2 takes a while) see it, and a burst gets no more verifications than
// a slow sequence. succeeded() takes a reserved attempt back. Three limits:
//  - per target and source address: after `free_failures` failures in a row that address is
//    locked out of that target for a delay that doubles with each further failure, up to
//    `max_delay_s`. A success clears it; a quiet hour forgets it. Keyed by address too, so one
//    address cannot lock the owner (elsewhere) out of a device or an account;
//  - per source address: more than `per_minute` failures in the last minute or `per_hour` in the
//    last hour refuse further attempts from that address, whatever the target;
//  - per target, all addresses together: `target_per_hour` failures in the last hour refuse
//    further attempts on it (a softer cap against guesses spread over many addresses).
// Windows only expire with time: a success removes its own reservation and nothing else.
//
// Not thread-safe: used on the network thread only. Time comes from the caller (the Clock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zarvo::server {

struct RateLimitConfig {
  int free_failures = 5;
  std::int64_t max_delay_s = 300;
  std::int64_t forget_after_s = 3600;
  int per_minute = 6;
  int per_hour = 30;
  int target_per_hour = 100;
};

class RateLimiter {
 public:
  explicit RateLimiter(RateLimitConfig cfg = {}) : cfg_(cfg) {}

  // Whether an attempt on target from address may be verified now; when it may, it is reserved.
  bool try_attempt(const std::string& target, const std::string& address, std::int64_t now_ms);
  // The reserved attempt was right: it no longer counts, and address's lock on target is cleared.
  void succeeded(const std::string& target, const std::string& address);
  // The reserved attempt was not verified after all (the server was too busy): it stops counting.
  void withdraw(const std::string& target, const std::string& address);

  // Drops entries that no longer limit anything (called periodically).
  void prune(std::int64_t now_ms);
  std::size_t size() const { return pairs_.size() + addresses_.size() + targets_.size(); }

 private:
  struct PairState {
    int failures = 0;
    std::int64_t last_ms = 0;
    std::int64_t locked_until_ms = 0;
  };
  static std::string pair_key(const std::string& target, const std::string& address) {
    return target + '\n' + address;
  }
  RateLimitConfig cfg_;
  std::unordered_map<std::string, PairState> pairs_;
  std::unordered_map<std::string, std::deque<std::int64_t>> addresses_;  // failure times
  std::unordered_map<std::string, std::deque<std::int64_t>> targets_;    // failure times
};

// Budgets of events per key (usually a source address) over sliding windows, each event with a
// weight (1 for a count, the size for bytes): try_add records the event only when every window
// still has room for it. At most max_keys keys are kept; when a new one comes the key used least
// recently is forgotten.
//
// Not thread-safe: used on the network thread only.
class SlidingBudget {
 public:
  struct Window {
    std::int64_t length_ms;
    std::int64_t max;  // total weight within the window
  };
  explicit SlidingBudget(std::vector<Window> windows, std::size_t max_keys = 10'000)
      : windows_(std::move(windows)), max_keys_(max_keys) {}

  bool try_add(const std::string& key, std::int64_t now_ms, std::int64_t weight = 1);
  // Whether an event of that weight would fit now (nothing is recorded).
  bool fits(const std::string& key, std::int64_t now_ms, std::int64_t weight = 1);
  void prune(std::int64_t now_ms);
  std::size_t size() const { return keys_.size(); }

 private:
  struct Events {
    std::deque<std::pair<std::int64_t, std::int64_t>> list;  // (time, weight), oldest first
    std::int64_t last_used = 0;
  };
  void drop_old(Events& e, std::int64_t now_ms) const;
  std::vector<Window> windows_;
  std::size_t max_keys_;
  std::unordered_map<std::string, Events> keys_;
};

}  // namespace zarvo::server
