// How much of what the host sent the path still holds, and whether the next picture should wait
// for it. The peer's transport-wide feedback tells how far it has seen the stream (the send time
// of the newest packet it reported, arrived or lost); what the encoder made after that is still
// on its way: in the pacer, in a router's queue, on the wire.
//
// When a link narrows under the stream, a second of its router's buffer fills before the first
// report can show it, and the rate control's cut only slows what comes next. Each picture made
// meanwhile waits behind that second and adds to it: traced on a link that fell from 20 to
// 2 Mbit/s, the pictures encoded in the 2.5 s after the cut held the queue for 1.7 s more. So a
// picture waits while more than the target's worth of one round trip of the path's own and
// kAllowance is outstanding while the path shows a standing queue (FrameDropper::skip); the
// next one then shows the screen as it is by the time the queue has drained, instead of a picture
// that waited in it. Without a queue, reports missing from the window were lost on their way
// back: under burst loss in both directions, holding pictures for them starved the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace zarvo::share {

class SendWindow {
 public:
  using Clock = std::chrono::steady_clock;
  // A picture or two and a feedback interval at any rate, and a key frame's spread at the pacer.
  static constexpr std::chrono::milliseconds kAllowance{250};
  // Reports older than this say nothing of the path now (a peer that stopped reporting, or a
  // clock the reports do not share): then nothing waits.
  static constexpr std::chrono::milliseconds kStaleReport{500};

  // A picture of `bytes` left the encoder at `at`.
  void on_encoded(std::size_t bytes, Clock::time_point at);
  // The peer's latest report (received at `at`) covered what was sent up to `reported_until`.
  void on_reported(Clock::time_point reported_until, Clock::time_point at);

  // Bytes made after the newest reported send time.
  std::uint64_t outstanding() const { return outstanding_; }
  // Whether the next picture should wait: more than `target_bps` x (`base_rtt` + kAllowance)
  // is outstanding under a fresh report.
  bool full(std::uint64_t target_bps, std::chrono::microseconds base_rtt,
            Clock::time_point now) const;

 private:
  std::deque<std::pair<Clock::time_point, std::size_t>> sent_;  // oldest first
  std::uint64_t outstanding_ = 0;
  std::optional<Clock::time_point> reported_at_;
};

}  // namespace zarvo::share
