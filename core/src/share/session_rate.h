// One streaming session's rate control, shared by the peer connection's feedback handler (on
// its strand), the session's network task and the encode thread; every call takes its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "rtc/media_stats.h"
#include "share/rate_control.h"

namespace zarvo::share {

class SessionRate {
 public:
  explicit SessionRate(RateLimits limits) : rc_(limits) {}

  void on_feedback(const rtc::FeedbackBatch& batch) {
    std::lock_guard lock(m_);
    const auto now = RateController::Clock::now();
    rc_.on_feedback(batch, now);
    reported_at_ = now;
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
    // The send time of the newest packet the peer reported, and when that report came; unset
    // before the first report, or when the pipeline's clock is not this one.
    std::optional<RateController::Clock::time_point> reported_until, reported_at;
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
    if (reported_at_ && rc_.reported_until_ns() >= 0) {
      // The pipeline runs on the system's monotonic clock, as this one does; a reading that is
      // not a recent time of it is from another clock, and then the send window stays open.
      const RateController::Clock::time_point sent{
          std::chrono::nanoseconds(rc_.reported_until_ns())};
      if (sent <= *reported_at_ && *reported_at_ - sent < std::chrono::seconds(10)) {
        s.reported_until = sent;
        s.reported_at = reported_at_;
      }
    }
    return s;
  }

 private:
  mutable std::mutex m_;
  RateController rc_;
  std::optional<RateController::Clock::time_point> reported_at_;
};

}  // namespace zarvo::share
