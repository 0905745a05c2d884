/*
 * Decides, from times the caller passes in, whether a guess or an event may go ahead. In
 * RateLimiter a granted try_attempt() writes to three maps at once; the caller follows it with
 * succeeded(), withdraw() or, after a wrong guess, nothing. SlidingBudget keeps weighted events
 * per key: fits() sums them for each window and try_add() records one that fits. Both append new
 * times at the back, so old ones drop off the front.
 */
#include "rate_limit.h"

#include <algorithm>

namespace zarvo::server {

namespace {
constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;

// Strictly later than since: a failure exactly 60,000 ms old is outside the minute window.
int count_since(const std::deque<std::int64_t>& times, std::int64_t since) {
  return static_cast<int>(
      std::count_if(times.begin(), times.end(), [&](std::int64_t t) { return t > since; }));
}

void remove_one(std::deque<std::int64_t>& times) {
  if (!times.empty()) times.pop_back();
}
}  // namespace

bool RateLimiter::try_attempt(const std::string& target, const std::string& address,
                              std::int64_t now_ms) {
  // The checks come before the first write and use find(), so a refused attempt adds no entry and
  // does not lengthen a lock.
  const std::string key = pair_key(target, address);
  if (auto it = pairs_.find(key); it != pairs_.end()) {
    if (now_ms < it->second.locked_until_ms) return false;
  }
  if (auto it = addresses_.find(address); it != addresses_.end()) {
    if (count_since(it->second, now_ms - kMinuteMs) >= cfg_.per_minute ||
        count_since(it->second, now_ms - kHourMs) >= cfg_.per_hour) {
      return false;
    }
  }
  if (auto it = targets_.find(target); it != targets_.end()) {
    if (count_since(it->second, now_ms - kHourMs) >= cfg_.target_per_hour) return false;
  }

  // Reserved: counted as a failure until succeeded() says otherwise.
  auto& p = pairs_[key];
  // A pause of forget_after_s starts the row of failures afresh, before this attempt is counted.
  if (p.failures > 0 && now_ms - p.last_ms >= cfg_.forget_after_s * 1000) p.failures = 0;
  ++p.failures;
  p.last_ms = now_ms;
  if (p.failures >= cfg_.free_failures) {
    // With the default limits the 5th failure locks for 1 s, the 6th for 2 s and the 13th for 256
    // s; the 14th would give 512 s and is cut to 300. Capping extra at 30 keeps the shift in
    // range.
    int extra = std::min(p.failures - cfg_.free_failures, 30);
    std::int64_t delay_s = std::min<std::int64_t>(std::int64_t{1} << extra, cfg_.max_delay_s);
    p.locked_until_ms = now_ms + delay_s * 1000;
  }
  auto& times = addresses_[address];
  times.push_back(now_ms);
  // Only the last per_hour failures can matter for either window.
  while (times.size() > static_cast<std::size_t>(std::max(cfg_.per_hour, cfg_.per_minute))) {
    times.pop_front();
  }
  auto& ttimes = targets_[target];
  ttimes.push_back(now_ms);
  while (ttimes.size() > static_cast<std::size_t>(std::max(cfg_.target_per_hour, 1))) {
    ttimes.pop_front();
  }
  return true;
}

void RateLimiter::succeeded(const std::string& target, const std::string& address) {
  // Dropping the whole pair clears its earlier failures too, while the two window lists lose one
  // time each.
  pairs_.erase(pair_key(target, address));
  if (auto it = addresses_.find(address); it != addresses_.end()) remove_one(it->second);
  if (auto it = targets_.find(target); it != targets_.end()) remove_one(it->second);
}

void RateLimiter::withdraw(const std::string& target, const std::string& address) {
  if (auto it = pairs_.find(pair_key(target, address)); it != pairs_.end()) {
    PairState& p = it->second;
    if (p.failures > 0) --p.failures;
    if (p.failures < cfg_.free_failures) p.locked_until_ms = 0;
  }
  if (auto it = addresses_.find(address); it != addresses_.end()) remove_one(it->second);
  if (auto it = targets_.find(target); it != targets_.end()) remove_one(it->second);
}

void RateLimiter::prune(std::int64_t now_ms) {
  // A pair goes only when its lock is over and its failures would be forgotten anyway, so dropping
  // it changes no later decision.
  std::erase_if(pairs_, [&](const auto& kv) {
    return now_ms >= kv.second.locked_until_ms &&
           now_ms - kv.second.last_ms >= cfg_.forget_after_s * 1000;
  });
  auto stale = [&](const auto& kv) {
    // back() is the newest time; once that is an hour old, neither window counts anything in the
    // list.
    return kv.second.empty() || now_ms - kv.second.back() >= kHourMs;
  };
  std::erase_if(addresses_, stale);
  std::erase_if(targets_, stale);
}

void SlidingBudget::drop_old(Events& e, std::int64_t now_ms) const {
  std::int64_t longest = 0;
  for (const Window& w : windows_) longest = std::max(longest, w.length_ms);
  while (!e.list.empty() && now_ms - e.list.front().first >= longest) e.list.pop_front();
}

bool SlidingBudget::fits(const std::string& key, std::int64_t now_ms, std::int64_t weight) {
  auto it = keys_.find(key);
  if (it == keys_.end()) {
    return std::all_of(windows_.begin(), windows_.end(),
                       [&](const Window& w) { return weight <= w.max; });
  }
  drop_old(it->second, now_ms);
  for (const Window& w : windows_) {
    // The sum starts with the new event: with a max of 100 and 70 used, a weight of 30 fits and 31
    // does not.
    std::int64_t sum = weight;
    for (const auto& [t, wt] : it->second.list) {
      if (now_ms - t < w.length_ms) sum += wt;
    }
    if (sum > w.max) return false;
  }
  return true;
}

bool SlidingBudget::try_add(const std::string& key, std::int64_t now_ms, std::int64_t weight) {
  if (!fits(key, now_ms, weight)) {
    // A refusal counts as use too, so a key that keeps trying is not soon evicted and given an
    // empty budget.
    if (auto it = keys_.find(key); it != keys_.end()) it->second.last_used = now_ms;
    return false;
  }
  if (!keys_.contains(key) && keys_.size() >= max_keys_) {
    auto oldest = std::min_element(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) {
      return a.second.last_used < b.second.last_used;
    });
    keys_.erase(oldest);
  }
  Events& e = keys_[key];
  e.list.emplace_back(now_ms, weight);
  e.last_used = now_ms;
  return true;
}

void SlidingBudget::prune(std::int64_t now_ms) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    drop_old(it->second, now_ms);
    it = it->second.list.empty() ? keys_.erase(it) : std::next(it);
  }
}

}  // namespace zarvo::server
