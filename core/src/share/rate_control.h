// The host's congestion control: what bit rate the link to this controller carries now.
//
// Two estimates, the lower one wins (as in the published Google Congestion Control drafts):
// - delay-based, from the peer's transport-wide feedback: packets are grouped by send time, the
//   growth of one-way delay between groups is smoothed and its trend compared against an
//   adaptive threshold; a rising trend (a queue building somewhere) cuts the rate to 85 % of what
//   actually arrived (less when a deep queue has built up, so that it drains within about a
//   second), a flat one lets it grow (25 % a second, faster before the first cut and
//   beyond the rate of earlier cuts, about a packet per round trip near that rate), a falling
//   one holds it;
// - loss-based, from the share of packets lost: above 10 % the rate falls in proportion (at most
//   once per round trip and 300 ms, so one overflow is not counted several times), below
//   2 % it grows, in between it holds (random loss of a few per cent is repaired, not a reason to
//   starve the picture).
// The result also sets the pacing rate (2.5 x target) and, when loss persists on a long round
// trip, a share of forward error correction.
//
// The peer's arrival times are its own clock readings, and a busy receiver may take them late:
// a stretch of packets then reads as hundreds of milliseconds of queue on an idle link, and the
// packets after it arrive "before" them. Packets do not overtake each other by that much on a
// path, so such a report clears the delay history, and takes back the recent cuts made behind a
// queue about as long as the contradiction.
//
// Not thread-safe: the owner serialises calls (the session's strand).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "rtc/media_stats.h"

namespace zarvo::share {

struct RateLimits {
  std::uint64_t start_bps = 3'000'000;
  std::uint64_t min_bps = 150'000;
  std::uint64_t max_bps = 30'000'000;
};

class RateController {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Usage { Normal, Over, Under };

  explicit RateController(RateLimits limits);

  // The peer's feedback on packets we sent, in the order it reported them.
  void on_feedback(const rtc::FeedbackBatch& batch, Clock::time_point now);
  // A receiver report: fraction of packets lost since the previous one (negative: unknown), and
  // the round trip.
  void on_report(double fraction_lost, std::chrono::microseconds rtt, Clock::time_point now);
  // Call regularly (every ~100 ms): lets the rate grow while nothing speaks against it.
  void update(Clock::time_point now);

  std::uint64_t target_bps() const;
  std::uint64_t pacing_bps() const { return target_bps() * 5 / 2; }
  // Repair packets as a percentage of media packets (0 = none) that the link calls for.
  unsigned fec_percent() const { return fec_percent_; }
  // The percentage the connection actually sends (a peer that did not negotiate repair packets
  // gets none, whatever the link calls for).
  void set_sent_fec_percent(unsigned percent) { sent_fec_percent_ = percent; }
  // What the encoder gets: the target minus the share the repair packets sent take.
  std::uint64_t encoder_bps() const { return target_bps() * 100 / (100 + sent_fec_percent_); }

  // Diagnostics.
  Usage usage() const { return usage_; }
  std::uint64_t acked_bps() const { return acked_bps_; }
  double loss() const { return loss_smoothed_; }
  std::chrono::microseconds rtt() const { return rtt_; }
  double trend() const { return trend_; }
  double queue_ms() const { return queue_ms_; }
  std::uint64_t delay_based_bps() const { return static_cast<std::uint64_t>(delay_rate_); }
  std::uint64_t loss_based_bps() const { return static_cast<std::uint64_t>(loss_rate_); }
  // The send time (our pipeline clock, ns) of the newest packet the peer has reported, arrived
  // or lost; -1 before the first report.
  std::int64_t reported_until_ns() const { return reported_until_ns_; }

 private:
  struct Group {
    std::int64_t first_send_ns = 0;
    std::int64_t last_send_ns = 0;
    std::int64_t last_recv_ns = 0;
  };
  void on_group(const Group& g, Clock::time_point now);
  // Forgets the delay growth measured so far; the trend line starts from the next group.
  void restart_trend();
  // A packet arrived well before one sent ahead of it (`arrived` is its time, peer's clock).
  void on_contradicted_stamps(std::int64_t arrived);
  void detect(double trend, double dt_ms, Clock::time_point now);
  void apply_delay_signal(Clock::time_point now);
  void update_loss(std::uint64_t lost, std::uint64_t total, Clock::time_point now);
  void update_fec(Clock::time_point now);
  double cap_for_increase() const;
  double max_std_dev_kbps() const;
  // What the last packets tell about the path: the rate they arrived at, and the rate the same
  // packets were sent at. Both 0 when there are too few.
  struct RecentRates {
    double arrival_bps = 0;
    double send_bps = 0;
    // Sent faster than they arrived: a queue on the path set their pace, so the arrival rate is
    // the path's. Otherwise the sender set it (a quiet picture, a queue draining after a cut).
    bool path_limited() const { return arrival_bps > 0 && send_bps > kPathLimitedRatio * arrival_bps; }
  };
  static constexpr double kPathLimitedRatio = 1.05;
  RecentRates recent_rates() const;

  RateLimits limits_;

  // Packet groups and the trend line.
  std::optional<Group> current_;
  std::optional<Group> previous_;
  double accumulated_delay_ms_ = 0;
  double smoothed_delay_ms_ = 0;
  std::deque<std::pair<double, double>> trend_points_;  // (arrival ms, smoothed delay ms)
  std::int64_t first_arrival_ns_ = -1;
  int num_deltas_ = 0;
  double trend_ = 0;
  double prev_trend_ = 0;
  double threshold_ms_ = 12.5;
  std::optional<Clock::time_point> last_threshold_update_;
  double overuse_ms_ = 0;
  int overuse_count_ = 0;
  Usage usage_ = Usage::Normal;

  // The arrivals of the last second. Over all of them: the rate the stream used, whose readings
  // of the last seconds bound how far the rate may grow (a second, not half of one: the pacer
  // sends a key frame at a multiple of the rate, and over half a second one reads as a stream
  // that uses far more than the pictures around it). Over those of the last half second, from
  // received_[acked_begin_] on: the acknowledged rate.
  struct Arrival {
    std::int64_t recv_ns;
    std::int64_t send_ns;
    std::uint32_t bytes;
  };
  std::deque<Arrival> received_;
  std::uint64_t received_bytes_ = 0;  // their sum
  std::size_t acked_begin_ = 0;
  std::uint64_t acked_bytes_ = 0;  // the sum from acked_begin_ on
  std::uint64_t acked_bps_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> used_readings_;

  // The delay-based rate (AIMD).
  double delay_rate_;
  bool decreased_once_ = false;
  std::optional<Clock::time_point> last_increase_;
  std::optional<Clock::time_point> last_decrease_;
  double queue_at_decrease_ms_ = 0;  // the queue the last cut was made behind
  double avg_max_kbps_ = -1;  // rate at recent decreases: where the link's limit seems to be
  double var_max_ = 0.4;      // its variance (kbit/s)

  // The loss-based rate.
  double loss_rate_;
  double loss_smoothed_ = 0;
  std::uint64_t window_lost_ = 0, window_total_ = 0;
  std::optional<Clock::time_point> window_start_;
  std::optional<Clock::time_point> last_loss_update_;

  // Forward error correction.
  unsigned fec_percent_ = 0;
  unsigned sent_fec_percent_ = 0;
  std::optional<Clock::time_point> lossy_since_;
  std::optional<Clock::time_point> clean_since_;

  // Queueing delay: each group's one-way delay (send to arrival, clocks unsynchronised) over the
  // lowest of the last seconds, which is the path's own delay.
  std::deque<std::pair<std::int64_t, std::int64_t>> owd_floor_;  // (arrival ns, delay ns), rising
  double queue_ms_ = 0;

  std::optional<Clock::time_point> last_loss_decrease_;
  std::chrono::microseconds rtt_{0};

  // The latest arrival reported so far (peer's clock), and what the recent delay-based cuts
  // changed, each with the latest arrival it was decided on, so that they can be taken back.
  std::int64_t latest_arrival_ns_ = -1;
  std::int64_t reported_until_ns_ = -1;
  struct CutUndo {
    std::int64_t decided_on_ns;
    double queue_ms;  // the queue it was made behind
    double delay_rate, loss_rate, cut_to;
    double avg_max_kbps, var_max;
    bool decreased_once;
    std::optional<Clock::time_point> last_decrease;
    double queue_at_decrease_ms;
  };
  std::deque<CutUndo> recent_cuts_;  // oldest first
};

}  // namespace zarvo::share
