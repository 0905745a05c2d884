#include "share/key_frame_gate.h"

#include <algorithm>

namespace zarvo::share {

void KeyFrameGate::on_key_frame(Clock::time_point at, std::size_t bytes, std::uint64_t pacing_bps,
                                std::chrono::microseconds rtt, std::chrono::microseconds queued) {
  std::chrono::nanoseconds sending{0};
  if (pacing_bps > 0) {
    sending = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(bytes) * 8 / static_cast<double>(pacing_bps) * 1e9));
  }
  // Its last packet leaves, crosses the path (half a round trip), may wait for one
  // retransmission (a round trip and the receiver's margin), and the receiver's report of a
  // loss it could not repair comes back (half a round trip). The retransmission's round trip is
  // the path's own: a queue that stands now (a link that just narrowed) is drained by then, and
  // counting it twice would leave a controller whose key frame was lost in it waiting seconds.
  const auto base = std::max(std::chrono::microseconds{0}, rtt - queued);
  answered_until_ =
      at + std::chrono::duration_cast<Clock::duration>(sending + rtt + base + kRepairMargin + kSlack);
}

}  // namespace zarvo::share
