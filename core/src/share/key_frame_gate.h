// Which key-frame requests ask for a new key frame. A controller that lost the picture chain asks
// for a key frame, and asks again while it still has none; a key frame of a busy 1920x1080 screen
// is a few hundred kilobytes, which the pacer spreads over a good part of a second, and when a
// packet of it is lost the controller waits for the retransmission. A request that comes before
// the last key frame could have reached the controller, been repaired and been reported missing
// was sent without knowing of it: that key frame answers it. Making another one for it puts a
// second huge picture behind the first on a path that is already losing packets, and the next
// requests a third (measured on a lossy link: seven key frames in 1.7 s, each one hit again).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zarvo::share {

class KeyFrameGate {
 public:
  using Clock = std::chrono::steady_clock;
  // What the receiver waits for a missing packet beyond the retransmission's round trip.
  static constexpr std::chrono::milliseconds kRepairMargin{60};
  static constexpr std::chrono::milliseconds kSlack{30};

  // A key frame of `bytes` was made at `at`, to leave at `pacing_bps` (0: at once) on a path with
  // the round trip `rtt`, of which `queued` is a standing queue (drained by the time a
  // retransmission of it would be asked for).
  void on_key_frame(Clock::time_point at, std::size_t bytes, std::uint64_t pacing_bps,
                    std::chrono::microseconds rtt, std::chrono::microseconds queued = {});
  // Whether a request that arrived at `now` asks for a new key frame.
  bool wants_new(Clock::time_point now) const { return !answered_until_ || now >= *answered_until_; }

 private:
  std::optional<Clock::time_point> answered_until_;
};

}  // namespace zarvo::share
