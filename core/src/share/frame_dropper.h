// Holds the encoder to the rate control's target when it overshoots it. The encoder's own rate
// control follows a new target over many pictures: after a deep cut (a link that fell from 20 to
// 2 Mbit/s) it kept making pictures of eight times the target for a second and more, and a key
// frame on a narrow link is worth seconds of it. Whatever it makes beyond the target only waits
// in a queue on the path, and every picture after it waits behind it.
//
// So the bits encoded beyond the target are counted as a debt that drains at the target; while
// the debt is worth more than kMaxLag of the target and a queue stands on the path, the next
// picture is not captured at all. An encoder that keeps within its target never gets there;
// after an overshoot the pictures thin out until the path has caught up, and the picture shown
// stays current instead of falling seconds behind. Where no queue builds the path carries the
// excess, and nothing is skipped. A single huge picture costs at most kMaxSkip of skipped
// pictures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zarvo::share {

class FrameDropper {
 public:
  using Clock = std::chrono::steady_clock;
  // Several average pictures at 30 a second: an encoder near its target never gets there.
  static constexpr std::chrono::milliseconds kMaxLag{250};
  static constexpr std::chrono::milliseconds kMaxSkip{1000};

  // Whether the picture due at `now` should be skipped, with the target now in force;
  // `path_queued`: the path holds a standing queue (without one, the excess does no harm);
  // `window_full`: the path still holds more of ours than it should (see SendWindow), which
  // holds the picture as well, again only behind a standing queue.
  bool skip(std::uint64_t target_bps, bool path_queued, Clock::time_point now,
            bool window_full = false);
  // A picture of `bytes` was encoded (and is on its way).
  void on_encoded(std::size_t bytes, std::uint64_t target_bps, Clock::time_point now);

  // How long the pictures had been skipped when the last call to skip() let one through (zero
  // when it let the one before through as well). The first picture after a long skip carries
  // everything that changed meanwhile and costs about what a key frame does.
  Clock::duration skipped_for() const { return skipped_for_; }
  // Whether the window held any of those pictures: the path held a backlog of the stream, which
  // only a link that narrowed under it leaves.
  bool skip_was_backlog() const { return backlog_; }

  // Bits encoded beyond the target, not yet drained (for tests).
  double debt_bits() const { return debt_bits_; }

 private:
  void drain(std::uint64_t target_bps, Clock::time_point now);

  double debt_bits_ = 0;
  std::optional<Clock::time_point> last_;
  std::optional<Clock::time_point> skipping_since_;
  Clock::duration skipped_for_{0};
  bool backlog_ = false;  // the window held a picture of the current (or last) skip
};

}  // namespace zarvo::share
