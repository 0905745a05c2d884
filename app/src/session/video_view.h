// The video view of the session window: draws the latest decoded picture of the control model's
// frame slot with OpenGL (BGRA texture upload, no conversion on the CPU), scaled to fit with its
// aspect ratio kept and black bars around it, and turns mouse, wheel and key events into
// control-channel texts for the model.
//
// Frames: the core's frame callback puts a frame into the slot on a core thread; the slot asks
// for a draw only when none is queued, and the request posts an update to the GUI thread holding
// the view weakly. paintGL takes the newest frame, so frames that arrive faster than the GUI
// draws are skipped, never queued. Without an OpenGL context nothing is drawn and nothing fails.
//
// Pointer positions are fractions of the picture rectangle (clamped to 0..1), so a click lands on
// the host where it is seen whatever the window's size. GUI thread only.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPointer>
#include <QSize>
#include <functional>
#include <memory>

#include "models/frame_slot.h"

class ControlModel;
class QOpenGLShaderProgram;

class VideoView : public QOpenGLWidget, protected QOpenGLFunctions {
  Q_OBJECT

 public:
  // Where the control-channel texts go. The default passes them to the model's send, which drops
  // them while no session is up.
  using Sink = std::function<void(const QString&)>;

  // Installs the view's draw request into the model's frame slot.
  explicit VideoView(ControlModel* model, QWidget* parent = nullptr);
  ~VideoView() override;

  void setSink(Sink sink);
  // Size of the picture last drawn; empty before the first frame (positions then cover the view).
  QSize frameSize() const { return frameSize_; }

 protected:
  void initializeGL() override;
  void paintGL() override;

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
  void releaseGl();
  bool upload(const FrameSlot::Frame& f);

  QPointer<ControlModel> model_;
  std::shared_ptr<FrameSlot> slot_;
  Sink sink_;
  QSize frameSize_;
  bool capsLockOn_ = false;  // Caps Lock toggles; the host gets it as down when it turns on

  // OpenGL state, valid while the context lives.
  bool glReady_ = false;
  bool bgraUpload_ = true;   // GL_BGRA accepted; else RGBA upload and a swizzle in the shader
  bool rowLength_ = true;    // GL_UNPACK_ROW_LENGTH available
  std::unique_ptr<QOpenGLShaderProgram> program_;
  GLuint texture_ = 0;
  GLuint quad_ = 0;
  QSize textureSize_;
  std::shared_ptr<const QByteArray> uploaded_;  // pixels now in the texture
};
