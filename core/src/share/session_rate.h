// One streaming session's rate control, shared by the peer connection's feedback handler (on
// its strand), the session's network task and the encode thread; every call takes its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "rtc/media_stats.h"
#include "share/rate_control.h"

namespace zarvo::share {

class SessionRate {
 public:
  explicit SessionRate(RateLimits limits) : rc_(limits) {}

  void on_feedback(const rtc::FeedbackBatch& batch) {
    std::lock_guard lock(m_);
    rc_.on_feedback(batch, RateController::Clock::now());
  }
  void on_report(double fraction_lost, std::chrono::microseconds rtt) {
    std::lock_guard lock(m_);
    rc_.on_report(fraction_lost, rtt, RateController::Clock::now());
  }
  void set_sent_fec_percent(unsigned percent) {
    std::lock_guard lock(m_);
    rc_.set_sent_fec_percent(percent);
  }
  void tick() {
    std::lock_guard lock(m_);
    rc_.update(RateController::Clock::now());
  }

  struct Snapshot {
    std::uint64_t target_bps = 0, encoder_bps = 0, pacing_bps = 0, acked_bps = 0;
    std::uint64_t delay_based_bps = 0, loss_based_bps = 0;
    unsigned fec_percent = 0;
    double loss = 0;
    double queue_ms = 0;  // standing queue on the path
    std::chrono::microseconds rtt{0};
    RateController::Usage usage = RateController::Usage::Normal;
  };
  Snapshot snapshot() const {
    std::lock_guard lock(m_);
    Snapshot s;
    s.target_bps = rc_.target_bps();
    s.encoder_bps = rc_.encoder_bps();
    s.pacing_bps = rc_.pacing_bps();
    s.acked_bps = rc_.acked_bps();
    s.delay_based_bps = rc_.delay_based_bps();
    s.loss_based_bps = rc_.loss_based_bps();
    s.fec_percent = rc_.fec_percent();
    s.loss = rc_.loss();
    s.queue_ms = rc_.queue_ms();
    s.rtt = rc_.rtt();
    s.usage = rc_.usage();
    return s;
  }

 private:
  mutable std::mutex m_;
  RateController rc_;
};

}  // namespace zarvo::share
