#include "capture/capturer.h"

#include <thread>

#include "lib/log.h"
#include "yuv/convert.h"

namespace zarvo {

Result<std::unique_ptr<ScreenSource>> open_screen_source() {
  if (auto screen = test_pattern_screen()) return make_test_pattern_source(*screen);
  return platform::open_display_source();
}

Capturer::Capturer() : Capturer(ScreenSourceOpener(&open_screen_source)) {}

Capturer::Capturer(ScreenSourceOpener open) : open_(std::move(open)) {}

Capturer::~Capturer() = default;

std::string Capturer::source_name() const { return source_ ? source_->name() : std::string(); }

bool Capturer::ensure_open() {
  if (source_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_open_) return false;
  auto opened = open_();
  if (!opened) {
    next_open_ = now + kReopenInterval;
    if (opened.error().text != last_failure_) {
      last_failure_ = opened.error().text;
      logf("[被控] 屏幕采集不可用: {}\n", last_failure_);
    }
    return false;
  }
  source_ = std::move(opened).value();
  if (!last_failure_.empty()) logf("[被控] 屏幕采集已恢复: {}\n", source_->name());
  last_failure_.clear();
  return true;
}

std::optional<BgraFrame> Capturer::grab(std::size_t max_width) {
  // A changed screen gets one new source within the same tick; a second change in a row waits for
  // the next tick, so a source that keeps reporting changes cannot spin here.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!ensure_open()) return std::nullopt;
    Grab g = source_->grab(max_width);
    switch (g.status) {
      case GrabStatus::picture:
        // downscale would only copy a picture that is already narrow enough.
        if (max_width == 0 || max_width >= g.frame.width) return std::move(g.frame);
        return downscale(g.frame, max_width);
      case GrabStatus::no_picture:
        return std::nullopt;
      case GrabStatus::screen_changed:
        logf("[被控] 屏幕已变化（{}），重新打开采集\n", g.why);
        source_.reset();
        break;
      case GrabStatus::no_display:
        logf("[被控] 屏幕采集中断（{}: {}）\n", source_->name(), g.why);
        source_.reset();
        last_failure_ = g.why;
        next_open_ = std::chrono::steady_clock::now() + kReopenInterval;
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool screen_warmup() {
  // A screen that arrives as a stream has its first picture a moment after the source opens
  // (about 0.2 s for a compositor's screen cast); wait for it, boundedly.
  Capturer c;
  const auto end = std::chrono::steady_clock::now() + kWarmupWait;
  for (;;) {
    if (c.grab(320)) return true;
    if (c.source_name().empty() || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

}  // namespace zarvo
