// Draws the frame slot's latest picture with OpenGL: the BGRA pixels are uploaded into a texture
// as they are (GL_BGRA, GL_UNPACK_ROW_LENGTH for padded rows; no conversion on the CPU) and drawn
// scaled to fit with the aspect ratio kept, black bars around. A plain GL 2.1 / GLES 2 path, so
// Mesa's software renderer does. paintGL takes the newest frame, so frames that arrive faster
// than the GUI draws are skipped, never queued. Input passes through to the widget underneath.
// GUI thread only.
#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QSize>
#include <functional>
#include <memory>

#include "models/frame_slot.h"

class QOpenGLShaderProgram;

class VideoSurface : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  // `drawn` is told the size of each frame drawn (empty when there is none).
  VideoSurface(std::shared_ptr<FrameSlot> slot, std::function<void(QSize)> drawn,
               QWidget* parent = nullptr);
  ~VideoSurface() override;

  // Whether this process can make an OpenGL context (checked once).
  static bool available();

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  void releaseGl();
  bool upload(const FrameSlot::Frame& f);

  std::shared_ptr<FrameSlot> slot_;
  std::function<void(QSize)> drawn_;

  // OpenGL state, valid while the context lives.
  bool glReady_ = false;
  bool bgraUpload_ = true;  // GL_BGRA accepted; else RGBA upload and a swizzle in the shader
  bool rowLength_ = true;   // GL_UNPACK_ROW_LENGTH available
  std::unique_ptr<QOpenGLShaderProgram> program_;
  GLuint texture_ = 0;
  GLuint quad_ = 0;
  QSize textureSize_;
  std::shared_ptr<const QByteArray> uploaded_;  // pixels now in the texture
};
