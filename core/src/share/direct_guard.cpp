#include "share/direct_guard.h"

#include <sodium.h>

#include <algorithm>

namespace zarvo::share {

DirectGuard::Admission::Admission(Admission&& o) noexcept
    : guard_(o.guard_), addr_(std::move(o.addr_)) {
  o.guard_ = nullptr;
}

DirectGuard::Admission& DirectGuard::Admission::operator=(Admission&& o) noexcept {
  if (this != &o) {
    release();
    guard_ = o.guard_;
    addr_ = std::move(o.addr_);
    o.guard_ = nullptr;
  }
  return *this;
}

void DirectGuard::Admission::release() {
  if (guard_) guard_->leave(addr_);
  guard_ = nullptr;
}

DirectGuard::Admission DirectGuard::admit(const std::string& addr) {
  std::lock_guard lock(m_);
  auto& n = unauth_[addr];
  if (n >= limits_.unauth_per_address || unauth_total_ >= limits_.unauth_total) {
    if (n == 0) unauth_.erase(addr);
    return {};
  }
  ++n;
  ++unauth_total_;
  return Admission(this, addr);
}

void DirectGuard::leave(const std::string& addr) {
  std::lock_guard lock(m_);
  auto it = unauth_.find(addr);
  if (it == unauth_.end()) return;
  if (--it->second == 0) unauth_.erase(it);
  --unauth_total_;
}

void DirectGuard::evict_oldest_locked() {
  auto oldest = std::min_element(
      records_.begin(), records_.end(),
      [](const auto& a, const auto& b) { return a.second.last_used < b.second.last_used; });
  if (oldest != records_.end()) records_.erase(oldest);
}

DirectGuard::Verdict DirectGuard::begin_attempt(const std::string& addr, Clock::time_point now) {
  std::lock_guard lock(m_);
  if (host_failures_ > 0 && now - host_last_failure_ >= limits_.forget_host_failures) {
    host_failures_ = 0;
  }
  if (now < host_paused_until_) return Verdict::host_paused;

  if (!records_.contains(addr) && records_.size() >= limits_.max_addresses) evict_oldest_locked();
  Record& r = records_[addr];
  r.last_used = now;
  while (!r.failures.empty() && now - r.failures.front() >= limits_.failure_window) {
    r.failures.pop_front();
  }
  if (static_cast<int>(r.failures.size()) >= limits_.max_failures) return Verdict::address_blocked;

  r.failures.push_back(now);
  ++host_failures_;
  host_last_failure_ = now;
  if (host_failures_ > limits_.free_host_failures) {
    const int doublings = std::min(host_failures_ - limits_.free_host_failures - 1, 30);
    const auto pause = std::min<std::chrono::seconds>(
        std::chrono::seconds(std::int64_t{1} << doublings), limits_.max_host_pause);
    host_paused_until_ = now + pause;
  }
  return Verdict::go;
}

void DirectGuard::succeeded(const std::string& addr) {
  std::lock_guard lock(m_);
  if (auto it = records_.find(addr); it != records_.end() && !it->second.failures.empty()) {
    it->second.failures.pop_back();
  }
  host_failures_ = 0;
  host_paused_until_ = {};
}

std::size_t DirectGuard::unauthenticated() const {
  std::lock_guard lock(m_);
  return unauth_total_;
}

std::size_t DirectGuard::tracked_addresses() const {
  std::lock_guard lock(m_);
  return records_.size();
}

bool same_secret(std::string_view given, std::string_view expected) {
  if (sodium_init() < 0) return false;
  unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
  crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(given.data()),
                     given.size(), nullptr, 0);
  crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()),
                     expected.size(), nullptr, 0);
  return sodium_memcmp(a, b, sizeof a) == 0;
}

}  // namespace zarvo::share
