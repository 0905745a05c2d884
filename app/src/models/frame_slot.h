// The latest decoded picture of a controller session, handed from the core's frame-callback thread
// to the video view. ControlModel owns it through a shared_ptr so that a late callback never
// touches a view that is gone; the view takes the slot when it is made and installs its draw
// request.
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class FrameSlot {
 public:
  struct Frame {
    std::shared_ptr<const QByteArray> pixels;  // BGRA, height rows of bytesPerRow bytes
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
  };

  // Any thread: replaces the pending frame. Asks for a draw only when none is scheduled yet, so a
  // slow view gets at most one queued draw however fast frames arrive.
  void put(Frame frame);
  // Any thread: drops the pending frame and asks for a draw, so the view repaints black.
  void clear();
  // GUI thread, from the draw: a copy of the pending frame (which stays for later repaints);
  // allows the next put to schedule a draw again.
  std::optional<Frame> takeForDraw();
  // Set by the view (GUI thread). The function is called on the putting thread, without the
  // slot's lock held, and must only post work to the GUI thread. An empty function: no draws.
  void setDrawRequest(std::function<void()> request);
  // Any thread: whether a view has installed its draw request (frames are worth copying).
  bool hasDrawRequest();

 private:
  std::mutex mutex_;
  std::optional<Frame> pending_;
  bool drawScheduled_ = false;
  std::shared_ptr<const std::function<void()>> drawRequest_;
};
