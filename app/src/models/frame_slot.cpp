#include "models/frame_slot.h"

#include <utility>

void FrameSlot::put(Frame frame) {
  std::shared_ptr<const std::function<void()>> request;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(frame);
    if (drawScheduled_) return;
    drawScheduled_ = true;
    request = drawRequest_;
  }
  if (request && *request) (*request)();
}

void FrameSlot::clear() {
  std::shared_ptr<const std::function<void()>> request;
  {
    std::lock_guard lock(mutex_);
    pending_.reset();
    request = drawRequest_;
  }
  if (request && *request) (*request)();
}

std::optional<FrameSlot::Frame> FrameSlot::takeForDraw() {
  std::lock_guard lock(mutex_);
  drawScheduled_ = false;
  return pending_;
}

void FrameSlot::setDrawRequest(std::function<void()> request) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(request));
  std::lock_guard lock(mutex_);
  drawRequest_ = std::move(shared);
  // A frame that arrived before the view existed is drawn as soon as the view is ready.
  drawScheduled_ = false;
}

bool FrameSlot::hasDrawRequest() {
  std::lock_guard lock(mutex_);
  return drawRequest_ && *drawRequest_;
}
