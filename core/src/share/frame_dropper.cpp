#include "share/frame_dropper.h"

#include <algorithm>

namespace zarvo::share {

namespace {
double seconds(std::chrono::milliseconds d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

void FrameDropper::drain(std::uint64_t target_bps, Clock::time_point now) {
  if (last_ && now > *last_) {
    const double elapsed = std::chrono::duration<double>(now - *last_).count();
    debt_bits_ = std::max(0.0, debt_bits_ - elapsed * static_cast<double>(target_bps));
  }
  if (!last_ || now > *last_) last_ = now;
}

bool FrameDropper::skip(std::uint64_t target_bps, bool path_queued, Clock::time_point now,
                        bool window_full) {
  drain(target_bps, now);
  // No target: nothing to hold the encoder to.
  // Either way only behind a standing queue: where none builds, the excess does no harm, and
  // reports missing from the window were lost on their way back, not held up by a full path.
  const bool held =
      target_bps != 0 && path_queued &&
      (window_full || debt_bits_ > static_cast<double>(target_bps) * seconds(kMaxLag));
  if (held) {
    if (!skipping_since_) {
      skipping_since_ = now;
      backlog_ = false;
    }
    backlog_ = backlog_ || window_full;
    return true;
  }
  skipped_for_ = skipping_since_ ? now - *skipping_since_ : Clock::duration{0};
  if (!skipping_since_) backlog_ = false;  // no skip before this picture
  skipping_since_.reset();
  return false;
}

void FrameDropper::on_encoded(std::size_t bytes, std::uint64_t target_bps, Clock::time_point now) {
  drain(target_bps, now);
  debt_bits_ += static_cast<double>(bytes) * 8.0;
  // One huge picture (a key frame on a narrow link) stops the pictures for kMaxSkip at most.
  const double cap = static_cast<double>(target_bps) * seconds(kMaxLag + kMaxSkip);
  if (target_bps != 0) debt_bits_ = std::min(debt_bits_, cap);
}

}  // namespace zarvo::share
