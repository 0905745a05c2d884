#include "control/file_pacer.h"

#include <algorithm>

namespace zarvo::control {

namespace {
// A burst of this many chunk-sized bytes may go at once (the stack's own buffering smooths it).
constexpr double kBurstBytes = 4 * 14000;
constexpr double kClimbGain = 0.25;   // per round trip sample with no queue
constexpr double kProbeGain = 0.03;   // the same, near the last limit
constexpr double kNearLimit = 0.85;   // of the last limit: near it
constexpr double kForgetLimit = 1.3;  // of the last limit: well past it without a queue
// Over the target the rate falls in proportion to the excess, between these bounds: a long
// round trip that is a busy moment rather than a queue costs little, a deep queue drains fast.
constexpr double kBackOff = 0.9;
constexpr double kDeepestBackOff = 0.5;
constexpr double kBackOffGain = 0.3;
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
    // Far under the rate where the queue last grew, climb fast; near it, probe gently, so one
    // step over it adds only a little to the queue.
    const bool near = limit_ > 0 && rate_ > kNearLimit * limit_;
    rate_ *= 1.0 + (near ? kProbeGain : kClimbGain) * (1.0 - queued / target);
    if (limit_ > 0 && rate_ > kForgetLimit * limit_) limit_ = 0;  // the path got faster
  } else {
    // A ping sent before the last cut still shows the queue the old rate built: one cut per
    // round, or a single overshoot would be cut again and again down to nothing.
    if (last_cut_ && now - std::chrono::duration_cast<Clock::duration>(rtt) < *last_cut_) return;
    last_cut_ = now;
    limit_ = limit_ > 0 ? 0.7 * limit_ + 0.3 * rate_ : rate_;
    rate_ *= std::clamp(1.0 - kBackOffGain * (queued - target) / target, kDeepestBackOff, kBackOff);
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
