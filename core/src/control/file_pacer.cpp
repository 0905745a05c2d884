#include "control/file_pacer.h"

#include <algorithm>

namespace zarvo::control {

namespace {
// A burst of this many chunk-sized bytes may go at once (the stack's own buffering smooths it).
constexpr double kBurstBytes = 4 * 14000;
}  // namespace

void FilePacer::on_rtt(std::chrono::microseconds rtt, Clock::time_point now) {
  std::lock_guard lock(m_);
  samples_.emplace_back(now, rtt);
  while (samples_.size() > 1 && samples_.front().first < now - kBaseWindow) samples_.pop_front();
  std::chrono::microseconds base = rtt;
  for (const auto& s : samples_) base = std::min(base, s.second);
  const double queued = std::chrono::duration<double>(rtt - base).count();
  const double target = std::chrono::duration<double>(kTargetDelay).count();
  if (queued < target) {
    rate_ *= 1.0 + 0.25 * (1.0 - queued / target);
  } else {
    rate_ *= std::clamp(1.0 - 0.3 * (queued - target) / target, 0.5, 1.0);
  }
  rate_ = std::clamp(rate_, kMinRate, kMaxRate);
}

FilePacer::Clock::duration FilePacer::admit(std::size_t bytes, Clock::time_point now) {
  std::lock_guard lock(m_);
  if (last_) {
    const double elapsed = std::chrono::duration<double>(now - *last_).count();
    budget_ = std::min(kBurstBytes, budget_ + std::max(0.0, elapsed) * rate_);
  } else {
    budget_ = kBurstBytes;
  }
  last_ = now;
  if (budget_ < 0) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-budget_ / rate_));
  }
  budget_ -= static_cast<double>(bytes);
  return Clock::duration::zero();
}

double FilePacer::rate() const {
  std::lock_guard lock(m_);
  return rate_;
}

std::chrono::microseconds FilePacer::base_rtt() const {
  std::lock_guard lock(m_);
  if (samples_.empty()) return std::chrono::microseconds(0);
  auto base = samples_.front().second;
  for (const auto& s : samples_) base = std::min(base, s.second);
  return base;
}

}  // namespace zarvo::control
