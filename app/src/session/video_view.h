// The video view of the session window: shows the latest decoded picture of the control model's
// frame slot and turns mouse, wheel and key events into control-channel texts for the model.
//
// The picture is drawn by a VideoSurface (OpenGL) filling the view, made only when this process
// has OpenGL; without it the view stays black and input works as before. Frames: the core's
// frame callback puts a frame into the slot on a core thread; the slot asks for a draw only when
// none is queued, and the request posts an update to the GUI thread holding the surface weakly.
//
// Pointer positions are fractions of the picture rectangle (letterboxed, clamped to 0..1), so a
// click lands on the host where it is seen whatever the window's size. GUI thread only.
#pragma once

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/frame_slot.h"

class ControlModel;
class VideoSurface;

class VideoView : public QWidget {
  Q_OBJECT

 public:
  // Where the control-channel texts go. The default passes them to the model's send, which drops
  // them while no session is up.
  using Sink = std::function<void(const QString&)>;

  // Installs the draw request into the model's frame slot.
  explicit VideoView(ControlModel* model, QWidget* parent = nullptr);
  ~VideoView() override;

  void setSink(Sink sink);
  // Size of the picture last drawn; empty before the first frame (positions then cover the view).
  QSize frameSize() const { return frameSize_; }
  // Whether the picture is drawn (OpenGL available).
  bool drawsPicture() const { return surface_ != nullptr; }
  // The drawn picture with its bars, rendered afresh; null without OpenGL.
  QImage grabPicture();

 protected:
  bool event(QEvent* e) override;
  bool focusNextPrevChild(bool next) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void sendMouse(QMouseEvent* e, const char* action, int button);
  void sendKeyEvent(QKeyEvent* e, bool down);
  void sendKey(quint16 code, bool down, quint64 flags);

  QPointer<ControlModel> model_;
  std::shared_ptr<FrameSlot> slot_;
  Sink sink_;
  QSize frameSize_;
  bool capsLockOn_ = false;  // Caps Lock toggles; the host gets it as down when it turns on
  VideoSurface* surface_ = nullptr;
};
