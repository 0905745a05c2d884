// Limits on failed authorisations (device passwords and account logins).
//
// Two independent limits, both checked before an attempt:
//  - per target (device ID or account name): after `free_failures` failures in a row the target is
//    locked for a delay that doubles with each further failure, up to `max_delay_s`. A success
//    clears the target's count; a quiet hour forgets it.
//  - per source address: more than `per_minute` failures in the last minute or `per_hour` in the
//    last hour refuse further attempts from that address. Windows only expire with time: a success
//    (from any address) clears nothing here.
// Not thread-safe: used on the network thread only. Time comes from the caller (the Clock).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

namespace zarvo::server {

struct RateLimitConfig {
  int free_failures = 5;
  std::int64_t max_delay_s = 300;
  std::int64_t forget_after_s = 3600;
  int per_minute = 6;
  int per_hour = 30;
};

class RateLimiter {
 public:
  explicit RateLimiter(RateLimitConfig cfg = {}) : cfg_(cfg) {}

  // Whether an attempt on target from address may be checked now.
  bool allowed(const std::string& target, const std::string& address, std::int64_t now_ms);
  void failure(const std::string& target, const std::string& address, std::int64_t now_ms);
  void success(const std::string& target);

  // Drops entries that no longer limit anything (called periodically).
  void prune(std::int64_t now_ms);
  std::size_t size() const { return targets_.size() + addresses_.size(); }

 private:
  struct TargetState {
    int failures = 0;
    std::int64_t last_ms = 0;
    std::int64_t locked_until_ms = 0;
  };
  RateLimitConfig cfg_;
  std::unordered_map<std::string, TargetState> targets_;
  std::unordered_map<std::string, std::deque<std::int64_t>>
      addresses_;  // failure times, oldest first
};

}  // namespace zarvo::server
