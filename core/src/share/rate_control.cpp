#include "share/rate_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarvo::share {

namespace {
using namespace std::chrono_literals;

constexpr std::int64_t kGroupSpanNs = 5'000'000;    // packets sent within 5 ms form one group
constexpr std::size_t kTrendWindow = 20;            // groups in the trend line
constexpr double kSmoothing = 0.9;
constexpr double kTrendGain = 4.0;
constexpr double kThresholdUp = 0.0087, kThresholdDown = 0.039;
constexpr double kOveruseTimeMs = 10;
constexpr double kDecreaseFactor = 0.85;
// Under the last known limit the rate grows by a quarter a second, near it by about a packet per
// round trip (at least 8 % a second), beyond it by half a second: back from a 2 Mbit/s dip to
// 10 Mbit/s in about six seconds.
constexpr double kIncreasePerSecond = 1.25;
constexpr double kNearLimitIncreasePerSecond = 0.08;
constexpr double kBeyondLimitIncreasePerSecond = 1.5;
constexpr double kStartupIncreasePerSecond = 1.40;  // before the first decrease
constexpr std::int64_t kAckedWindowNs = 500'000'000;
constexpr std::int64_t kUsedWindowNs = 1'000'000'000;
constexpr auto kPeakWindow = 5s;
constexpr double kLowLoss = 0.02, kHighLoss = 0.10;
constexpr auto kLossWindow = 1s;
constexpr std::uint64_t kLossWindowPackets = 200;
constexpr std::int64_t kRecentWindowNs = 150'000'000;
constexpr std::size_t kRecentMinPackets = 8;
constexpr std::int64_t kOwdFloorWindowNs = 10'000'000'000;
constexpr auto kLossDecreaseInterval = 300ms;
// A cut aims to drain what is queued within about this long.
constexpr double kDrainSeconds = 1.0;
constexpr double kDeepestCut = 0.5;
// A standing queue this long is overuse whatever the trend line says yet: a link that narrowed
// under a stream of several times its new rate fills a router's buffer within a second, faster
// than the trend turns (measured: 490 ms of queue before the trend crossed its threshold).
constexpr double kDeepQueueMs = 150;
// A rising trend while the packets arrive as fast as they ever did is no queue on the path: a
// key frame or a burst of retransmissions that the link absorbed at once.
constexpr double kNoQueueMs = 5;
// Packets overtaking each other by more than this are the receiver's clock readings, not the path.
constexpr std::int64_t kStampSlackNs = 50'000'000;
// Cuts that can be taken back: those of the last second of arrivals.
constexpr std::size_t kCutsKept = 8;
constexpr std::int64_t kCutUndoWindowNs = 1'000'000'000;

using Clock = RateController::Clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

RateController::RateController(RateLimits limits)
    : limits_(limits),
      delay_rate_(static_cast<double>(limits.start_bps)),
      loss_rate_(static_cast<double>(limits.start_bps)) {}

std::uint64_t RateController::target_bps() const {
  const double t = std::min(delay_rate_, loss_rate_);
  return static_cast<std::uint64_t>(std::clamp(t, static_cast<double>(limits_.min_bps),
                                               static_cast<double>(limits_.max_bps)));
}

void RateController::on_feedback(const rtc::FeedbackBatch& batch, Clock::time_point now) {
  std::uint64_t lost = 0, total = 0;
  for (const auto& p : batch) {
    ++total;
    reported_until_ns_ = std::max(reported_until_ns_, p.send_ns);
    if (p.lost || p.recv_ns < 0) {
      if (p.lost) ++lost;
      continue;
    }
    if (p.send_ns < 0) continue;
    if (latest_arrival_ns_ >= 0 && p.recv_ns < latest_arrival_ns_ - kStampSlackNs) {
      on_contradicted_stamps(p.recv_ns);
    }
    latest_arrival_ns_ = std::max(latest_arrival_ns_, p.recv_ns);
    received_.push_back({p.recv_ns, p.send_ns, p.size});
    received_bytes_ += p.size;
    acked_bytes_ += p.size;
    if (first_arrival_ns_ < 0) first_arrival_ns_ = p.recv_ns;
    if (!current_) {
      current_ = Group{p.send_ns, p.send_ns, p.recv_ns};
    } else if (p.send_ns - current_->first_send_ns <= kGroupSpanNs) {
      current_->last_send_ns = std::max(current_->last_send_ns, p.send_ns);
      current_->last_recv_ns = std::max(current_->last_recv_ns, p.recv_ns);
    } else if (p.send_ns > current_->last_send_ns) {
      on_group(*current_, now);
      current_ = Group{p.send_ns, p.send_ns, p.recv_ns};
    }
    // (a packet sent before the current group, e.g. reordered in the report, only counts for the
    // rate and the loss)
  }
  // The acknowledged rate over the last half second of arrivals, the used one over the last second.
  if (!received_.empty()) {
    const std::int64_t newest = received_.back().recv_ns;
    while (received_[acked_begin_].recv_ns < newest - kAckedWindowNs) {
      acked_bytes_ -= received_[acked_begin_].bytes;
      ++acked_begin_;
    }
    // (What is older than a second lies before acked_begin_.)
    while (received_.front().recv_ns < newest - kUsedWindowNs) {
      received_bytes_ -= received_.front().bytes;
      received_.pop_front();
      --acked_begin_;
    }
    // At least a quarter second, so one key frame arriving at once does not read as a fast link.
    const std::int64_t span =
        std::max<std::int64_t>(newest - received_[acked_begin_].recv_ns, kAckedWindowNs / 2);
    acked_bps_ = acked_bytes_ * 8 * 1'000'000'000ull / static_cast<std::uint64_t>(span);
    // (Over less than half a second at the start, so the first arrivals do not read as a burst.)
    const std::int64_t used_span = std::max<std::int64_t>(newest - received_.front().recv_ns, kAckedWindowNs);
    used_readings_.emplace_back(now, received_bytes_ * 8 * 1'000'000'000ull / static_cast<std::uint64_t>(used_span));
    while (!used_readings_.empty() && used_readings_.front().first < now - kPeakWindow) {
      used_readings_.pop_front();
    }
  }
  if (total > 0) update_loss(lost, total, now);
}

void RateController::on_report(double fraction_lost, std::chrono::microseconds rtt,
                               Clock::time_point now) {
  if (rtt.count() > 0) rtt_ = rtt;
  // Without transport-wide feedback (a peer that does not send it) the report is the only
  // source of the loss rate.
  if (first_arrival_ns_ < 0 && fraction_lost >= 0) {
    const auto total = kLossWindowPackets;
    update_loss(static_cast<std::uint64_t>(std::lround(fraction_lost * total)), total, now);
  }
}

void RateController::on_contradicted_stamps(std::int64_t arrived) {
  // Which readings were wrong, the ones before or this one, cannot be told; the later ones are
  // what the next decisions rest on. The delay history starts over from here.
  const double contradiction_ms = static_cast<double>(latest_arrival_ns_ - arrived) / 1e6;
  const std::int64_t since = latest_arrival_ns_ - kCutUndoWindowNs;
  latest_arrival_ns_ = arrived;
  current_.reset();
  previous_.reset();
  restart_trend();
  trend_ = prev_trend_ = 0;
  overuse_ms_ = 0;
  overuse_count_ = 0;
  usage_ = Usage::Normal;
  queue_ms_ = 0;
  // Recent cuts behind a queue the contradiction is as large as (at least half of it) were
  // made on the stamps it shows wrong: back to the rate before the first of them.
  const auto first = std::find_if(recent_cuts_.begin(), recent_cuts_.end(), [&](const CutUndo& c) {
    return c.decided_on_ns >= since && c.queue_ms >= contradiction_ms / 2;
  });
  if (first != recent_cuts_.end()) {
    const CutUndo u = *first;
    const double lowest = recent_cuts_.back().cut_to;
    recent_cuts_.erase(first, recent_cuts_.end());
    delay_rate_ = std::max(delay_rate_, u.delay_rate);
    // The loss-based rate held at the cuts' level holds at the level before them.
    if (loss_rate_ >= lowest) loss_rate_ = std::max(loss_rate_, u.loss_rate);
    avg_max_kbps_ = u.avg_max_kbps;
    var_max_ = u.var_max;
    decreased_once_ = u.decreased_once;
    last_decrease_ = u.last_decrease;
    queue_at_decrease_ms_ = u.queue_at_decrease_ms;
  }
}

void RateController::restart_trend() {
  trend_points_.clear();
  accumulated_delay_ms_ = smoothed_delay_ms_ = 0;
  num_deltas_ = 0;
}

void RateController::on_group(const Group& g, Clock::time_point now) {
  if (!previous_) {
    previous_ = g;
    return;
  }
  const double send_delta_ms = static_cast<double>(g.last_send_ns - previous_->last_send_ns) / 1e6;
  const double recv_delta_ms = static_cast<double>(g.last_recv_ns - previous_->last_recv_ns) / 1e6;
  previous_ = g;
  if (recv_delta_ms < -1000 || recv_delta_ms > 3000) {
    // A jump of the peer's clock or a long pause: start the trend over.
    restart_trend();
    return;
  }
  {
    const std::int64_t owd = g.last_recv_ns - g.last_send_ns;
    while (!owd_floor_.empty() && owd_floor_.back().second >= owd) owd_floor_.pop_back();
    owd_floor_.emplace_back(g.last_recv_ns, owd);
    while (owd_floor_.front().first < g.last_recv_ns - kOwdFloorWindowNs) owd_floor_.pop_front();
    queue_ms_ = static_cast<double>(owd - owd_floor_.front().second) / 1e6;
  }
  const double variation = recv_delta_ms - send_delta_ms;
  accumulated_delay_ms_ += variation;
  smoothed_delay_ms_ = kSmoothing * smoothed_delay_ms_ + (1 - kSmoothing) * accumulated_delay_ms_;
  const double arrival_ms = static_cast<double>(g.last_recv_ns - first_arrival_ns_) / 1e6;
  trend_points_.emplace_back(arrival_ms, smoothed_delay_ms_);
  if (trend_points_.size() > kTrendWindow) trend_points_.pop_front();
  num_deltas_ = std::min(num_deltas_ + 1, 1000);
  if (trend_points_.size() == kTrendWindow) {
    double mx = 0, my = 0;
    for (const auto& [x, y] : trend_points_) {
      mx += x;
      my += y;
    }
    mx /= kTrendWindow;
    my /= kTrendWindow;
    double num = 0, den = 0;
    for (const auto& [x, y] : trend_points_) {
      num += (x - mx) * (y - my);
      den += (x - mx) * (x - mx);
    }
    const double slope = den > 0 ? num / den : 0;
    trend_ = std::min(num_deltas_, 60) * slope * kTrendGain;
  }
  detect(trend_, std::max(0.0, send_delta_ms), now);
}

void RateController::detect(double trend, double dt_ms, Clock::time_point now) {
  if (num_deltas_ < 2) return;
  if (trend > threshold_ms_) {
    overuse_ms_ = overuse_count_ == 0 ? dt_ms / 2 : overuse_ms_ + dt_ms;
    ++overuse_count_;
    if (overuse_ms_ > kOveruseTimeMs && overuse_count_ > 1 && trend >= prev_trend_) {
      usage_ = Usage::Over;
      overuse_ms_ = 0;
      overuse_count_ = 0;
    }
  } else if (trend < -threshold_ms_) {
    overuse_ms_ = 0;
    overuse_count_ = 0;
    usage_ = Usage::Under;
  } else {
    overuse_ms_ = 0;
    overuse_count_ = 0;
    usage_ = Usage::Normal;
  }
  // (A falling trend with a deep queue is the queue draining after a cut: no second cut for it.)
  // (Nor is a standing delay that our packets do not fill: they arrive as fast as they are sent.)
  if (queue_ms_ >= kDeepQueueMs && usage_ == Usage::Normal && recent_rates().path_limited()) {
    usage_ = Usage::Over;
  }
  // Cutting for such a blip takes the rate to what arrived, which is only what the picture
  // needed; the next picture is made for less, and so on down. Hold instead.
  if (usage_ == Usage::Over && queue_ms_ < kNoQueueMs) usage_ = Usage::Under;
  prev_trend_ = trend;
  // The threshold adapts: it rises slowly when the trend stays above it (a competing flow that
  // would otherwise starve us) and falls faster back.
  const double mag = std::abs(trend);
  if (last_threshold_update_ && mag <= threshold_ms_ + 15) {
    const double dt = std::min(100.0, seconds(now - *last_threshold_update_) * 1000);
    const double k = mag < threshold_ms_ ? kThresholdDown : kThresholdUp;
    threshold_ms_ = std::clamp(threshold_ms_ + k * (mag - threshold_ms_) * dt, 6.0, 600.0);
  }
  last_threshold_update_ = now;
  apply_delay_signal(now);
}

void RateController::apply_delay_signal(Clock::time_point now) {
  if (usage_ != Usage::Over) return;
  // A cut shows in the feedback after the path's own round trip and the queue it was made
  // behind. (The reported round trip includes today's queue: waiting for it would wait longer
  // the faster a queue grows.)
  const auto us = [](double ms) {
    return std::chrono::microseconds(static_cast<std::int64_t>(ms * 1000));
  };
  const auto base_rtt = std::max(std::chrono::microseconds(0), rtt_ - us(queue_ms_));
  const auto response =
      std::chrono::duration_cast<Clock::duration>(base_rtt + us(queue_at_decrease_ms_) + 100ms);
  if (last_decrease_ && now - *last_decrease_ < response) return;
  double acked = static_cast<double>(acked_bps_);
  // While a queue stands, packets leave it back to back at the link's rate, so the last few
  // arrivals tell that rate; the half-second figure still holds arrivals from before the link
  // narrowed.
  // (Only while the path sets their pace: a quiet picture's packets tell only its own rate.)
  if (const auto recent = recent_rates(); recent.path_limited()) acked = std::min(acked, recent.arrival_bps);
  // What arrives is what the link carries; sending 85 % of it drains a queue of q seconds in
  // q / 0.15 s. A deep one (a router's buffer filled in the moment the link narrowed) would keep
  // every packet and every click waiting for many seconds: send less until it is gone.
  const double factor =
      std::clamp(1.0 - queue_ms_ / 1000.0 / kDrainSeconds, kDeepestCut, kDecreaseFactor);
  double next = acked > 0 ? factor * acked : factor * delay_rate_;
  next = std::min(next, delay_rate_);
  CutUndo undo{latest_arrival_ns_, queue_ms_, delay_rate_, loss_rate_, 0, avg_max_kbps_,
               var_max_, decreased_once_, last_decrease_, queue_at_decrease_ms_};
  if (acked > 0) {
    // Where the link seems to end: a running average of the rates at decreases, with its
    // variance, both in kbit/s as in the published algorithm (the variance's bounds are in those
    // units). A decrease far under the average means the link changed: start the average anew.
    const double a = acked / 1000;
    if (avg_max_kbps_ > 0 && a < avg_max_kbps_ - 3 * max_std_dev_kbps()) avg_max_kbps_ = -1;
    if (avg_max_kbps_ < 0) {
      avg_max_kbps_ = a;
    } else {
      const double norm = std::max(avg_max_kbps_, 1.0);
      const double dev = a - avg_max_kbps_;
      var_max_ = std::clamp(0.95 * var_max_ + 0.05 * dev * dev / norm, 0.4, 2.5);
      avg_max_kbps_ = 0.95 * avg_max_kbps_ + 0.05 * a;
    }
  }
  delay_rate_ = std::max(next, static_cast<double>(limits_.min_bps));
  undo.cut_to = delay_rate_;
  recent_cuts_.push_back(undo);
  while (recent_cuts_.size() > kCutsKept ||
         recent_cuts_.front().decided_on_ns < latest_arrival_ns_ - kCutUndoWindowNs) {
    recent_cuts_.pop_front();
  }
  decreased_once_ = true;
  last_decrease_ = now;
  queue_at_decrease_ms_ = queue_ms_;
  last_increase_ = now;
}

RateController::RecentRates RateController::recent_rates() const {
  if (received_.size() < 2) return {};
  const std::int64_t newest = received_.back().recv_ns;
  std::uint64_t bytes = 0;
  std::size_t n = 0;
  std::int64_t first_send = std::numeric_limits<std::int64_t>::max();
  std::int64_t last_send = std::numeric_limits<std::int64_t>::min();
  auto it = received_.rbegin();
  for (; it != received_.rend() && it->recv_ns >= newest - kRecentWindowNs; ++it, ++n) {
    bytes += it->bytes;
    first_send = std::min(first_send, it->send_ns);
    last_send = std::max(last_send, it->send_ns);
  }
  if (n < kRecentMinPackets) return {};
  // The bytes after the first packet of the window, over the time from its arrival (a gap
  // before the window, such as a step in the path's delay, is not the path's rate); the same
  // packets over the time the sender took for them.
  const auto& first = *std::prev(it);
  bytes -= first.bytes;
  const std::int64_t span = newest - first.recv_ns;
  if (span <= 0) return {};
  RecentRates r;
  r.arrival_bps = static_cast<double>(bytes) * 8e9 / static_cast<double>(span);
  const std::int64_t send_span = last_send - first_send;
  r.send_bps = send_span > 0 ? static_cast<double>(bytes) * 8e9 / static_cast<double>(send_span)
                             : std::numeric_limits<double>::infinity();  // sent at once
  return r;
}

double RateController::max_std_dev_kbps() const {
  return std::sqrt(var_max_ * std::max(avg_max_kbps_, 1.0));
}

double RateController::cap_for_increase() const {
  std::uint64_t peak = 0;
  for (const auto& p : used_readings_) peak = std::max(peak, p.second);
  // Growing far beyond what arrives only builds a queue; a stream that is limited by what the
  // encoder produces (a still screen) keeps at least the starting rate for the next burst.
  return std::max(1.5 * static_cast<double>(peak) + 10'000, static_cast<double>(limits_.start_bps));
}

void RateController::update(Clock::time_point now) {
  const double dt = last_increase_ ? std::min(1.0, seconds(now - *last_increase_)) : 0.0;
  last_increase_ = now;
  if (usage_ == Usage::Normal && dt > 0 &&
      (!last_decrease_ || now - *last_decrease_ > std::chrono::duration_cast<Clock::duration>(rtt_) + 100ms)) {
    const double rate_kbps = delay_rate_ / 1000;
    const double std_dev = max_std_dev_kbps();
    if (avg_max_kbps_ > 0 && rate_kbps > avg_max_kbps_ + 3 * std_dev) avg_max_kbps_ = -1;  // moved
    double next = delay_rate_;
    if (avg_max_kbps_ > 0 && rate_kbps > avg_max_kbps_ - 3 * std_dev) {
      // Near the last known limit: about one packet more per response time, but at least a
      // few per cent a second, so a link that got faster is not left at the old rate for long.
      const double response_s = std::chrono::duration<double>(rtt_).count() + 0.1;
      next += dt * std::max(1200 * 8 / response_s, kNearLimitIncreasePerSecond * delay_rate_);
    } else if (!decreased_once_) {
      next *= std::pow(kStartupIncreasePerSecond, dt);
    } else if (avg_max_kbps_ < 0) {
      // Beyond the rate of earlier cuts without a sign of a queue: the link got faster.
      next *= std::pow(kBeyondLimitIncreasePerSecond, dt);
    } else {
      next *= std::pow(kIncreasePerSecond, dt);
    }
    next = std::min(next, cap_for_increase());
    delay_rate_ = std::max(delay_rate_, next);
  }
  delay_rate_ = std::clamp(delay_rate_, static_cast<double>(limits_.min_bps),
                           static_cast<double>(limits_.max_bps));
  update_fec(now);
}

void RateController::update_loss(std::uint64_t lost, std::uint64_t total, Clock::time_point now) {
  if (!window_start_) window_start_ = now;
  window_lost_ += lost;
  window_total_ += total;
  if (now - *window_start_ < kLossWindow && window_total_ < kLossWindowPackets) return;
  const double fraction = static_cast<double>(window_lost_) / static_cast<double>(window_total_);
  const double dt = last_loss_update_ ? std::min(2.0, seconds(now - *last_loss_update_)) : 1.0;
  last_loss_update_ = now;
  window_start_ = now;
  window_lost_ = window_total_ = 0;
  loss_smoothed_ = 0.7 * loss_smoothed_ + 0.3 * fraction;
  (void)dt;
  const double current = static_cast<double>(target_bps());
  if (fraction < kLowLoss) {
    // No limit from loss: the delay-based estimate decides. It may have grown while the loss
    // limit held the rate down, so the rate climbs from where it is.
    if (loss_rate_ < delay_rate_) delay_rate_ = std::min(delay_rate_, current * 1.08);
    loss_rate_ = static_cast<double>(limits_.max_bps);
  } else if (fraction > kHighLoss) {
    const auto interval = std::chrono::duration_cast<Clock::duration>(rtt_) + kLossDecreaseInterval;
    if (!last_loss_decrease_ || now - *last_loss_decrease_ >= interval) {
      loss_rate_ = current * (1 - 0.5 * fraction);
      last_loss_decrease_ = now;
    }
  } else {
    // Hold where the rate is now.
    loss_rate_ = std::min(loss_rate_, current);
  }
  loss_rate_ = std::clamp(loss_rate_, static_cast<double>(limits_.min_bps),
                          static_cast<double>(limits_.max_bps));
}

void RateController::update_fec(Clock::time_point now) {
  // Retransmission repairs a loss within about one round trip; on a long one, with loss that
  // persists, repair packets sent ahead save the wait.
  const bool lossy = loss_smoothed_ >= 0.01 && rtt_ >= 100ms;
  const bool clean = loss_smoothed_ < 0.005 || rtt_ < 60ms;
  if (lossy) {
    clean_since_.reset();
    if (!lossy_since_) lossy_since_ = now;
    if (now - *lossy_since_ >= 2s) {
      fec_percent_ = static_cast<unsigned>(
          std::clamp(std::lround(loss_smoothed_ * 100 * 3), 5l, 40l));
    }
  } else {
    lossy_since_.reset();
    if (clean) {
      if (!clean_since_) clean_since_ = now;
      if (now - *clean_since_ >= 5s) fec_percent_ = 0;
    }
  }
}

}  // namespace zarvo::share
