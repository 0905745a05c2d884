// When to send tail probes after the messages of a reliable data channel.
//
// A data channel's message that is lost on the way is resent by the stack's SCTP either when
// three acknowledgements have come back that report it missing (fast retransmit, about one round
// trip) or when its retransmission timer runs out (a second or more). Control traffic is sparse
// (a click, a key, a ping every few seconds), so after a lost click nothing follows that could be
// acknowledged, and the click waits for the timer. A few small messages sent after the last one
// of a burst, on an unordered channel without retransmission of the same association, give the
// peer something to acknowledge: each acknowledgement past the loss counts, and the third resends
// it. A channel with steady traffic (a moving pointer) never sends a probe.
#pragma once

#include <chrono>
#include <optional>

namespace zarvo::rtc {

class TailProbeSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  // Probes follow the last message at this spacing: a burst of lost packets on a link that
  // also carries the video seldom takes more than one of them.
  static constexpr std::chrono::milliseconds kSpacing{10};
  // Three reports of a missing packet make the stack resend it; one more in case a burst took
  // a probe.
  static constexpr int kProbes = 4;

  // A message went out on the probed channel: the probes start again after it.
  void sent(Clock::time_point now) {
    last_sent_ = now;
    probes_left_ = kProbes;
  }
  // When the next probe is due; nothing when the probes after the last message are all out.
  std::optional<Clock::time_point> due() const {
    if (probes_left_ <= 0) return std::nullopt;
    return last_sent_ + kSpacing * (kProbes - probes_left_ + 1);
  }
  // A probe went out (or could not, and none is to follow).
  void probed() {
    if (probes_left_ > 0) --probes_left_;
  }
  void stop() { probes_left_ = 0; }

 private:
  Clock::time_point last_sent_{};
  int probes_left_ = 0;
};

}  // namespace zarvo::rtc
