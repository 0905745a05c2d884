#include "share/send_window.h"

namespace zarvo::share {

void SendWindow::on_encoded(std::size_t bytes, Clock::time_point at) {
  sent_.emplace_back(at, bytes);
  outstanding_ += bytes;
  // Bounded whatever the reports do: a few seconds of pictures at most.
  while (sent_.size() > 256) {
    outstanding_ -= sent_.front().second;
    sent_.pop_front();
  }
}

void SendWindow::on_reported(Clock::time_point reported_until, Clock::time_point at) {
  reported_at_ = at;
  while (!sent_.empty() && sent_.front().first <= reported_until) {
    outstanding_ -= sent_.front().second;
    sent_.pop_front();
  }
}

bool SendWindow::full(std::uint64_t target_bps, std::chrono::microseconds base_rtt,
                      Clock::time_point now) const {
  if (target_bps == 0 || outstanding_ == 0 || !reported_at_ || now - *reported_at_ > kStaleReport) {
    return false;
  }
  const double window_s = std::chrono::duration<double>(base_rtt + kAllowance).count();
  return static_cast<double>(outstanding_) * 8 > static_cast<double>(target_bps) * window_s;
}

}  // namespace zarvo::share
