#include "rate_limit.h"

#include <algorithm>

namespace zarvo::server {

namespace {
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
}  // namespace

bool RateLimiter::allowed(const std::string& target, const std::string& address,
                          std::int64_t now_ms) {
  if (auto it = targets_.find(target); it != targets_.end()) {
    if (now_ms < it->second.locked_until_ms) return false;
  }
  if (auto it = addresses_.find(address); it != addresses_.end()) {
    const auto& times = it->second;
    int last_minute = 0, last_hour = 0;
    for (auto t : times) {
      if (now_ms - t < kHourMs) ++last_hour;
      if (now_ms - t < kMinuteMs) ++last_minute;
    }
    if (last_minute >= cfg_.per_minute || last_hour >= cfg_.per_hour) return false;
  }
  return true;
}

void RateLimiter::failure(const std::string& target, const std::string& address,
                          std::int64_t now_ms) {
  auto& t = targets_[target];
  if (t.failures > 0 && now_ms - t.last_ms >= cfg_.forget_after_s * 1000) t.failures = 0;
  ++t.failures;
  t.last_ms = now_ms;
  if (t.failures >= cfg_.free_failures) {
    int extra = std::min(t.failures - cfg_.free_failures, 30);
    std::int64_t delay_s = std::min<std::int64_t>(std::int64_t{1} << extra, cfg_.max_delay_s);
    t.locked_until_ms = now_ms + delay_s * 1000;
  }
  auto& times = addresses_[address];
  times.push_back(now_ms);
  // Only the last per_hour failures can matter for either window.
  while (times.size() > static_cast<std::size_t>(std::max(cfg_.per_hour, cfg_.per_minute))) {
    times.pop_front();
  }
}

void RateLimiter::success(const std::string& target) { targets_.erase(target); }

void RateLimiter::prune(std::int64_t now_ms) {
  std::erase_if(targets_, [&](const auto& kv) {
    return now_ms >= kv.second.locked_until_ms &&
           now_ms - kv.second.last_ms >= cfg_.forget_after_s * 1000;
  });
  std::erase_if(addresses_, [&](const auto& kv) {
    return kv.second.empty() || now_ms - kv.second.back() >= kHourMs;
  });
}

}  // namespace zarvo::server
