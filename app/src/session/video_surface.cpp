#include "session/video_surface.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <cmath>

#include "session/input_text.h"

namespace {

// Not every GL header names these (GLES2); the values are fixed by the GL registry.
constexpr GLenum kGlBgra = 0x80E1;
constexpr GLenum kGlUnpackRowLength = 0x0CF2;

// GLSL that both desktop GL 2.1 and GLES 2 accept. The quad covers the viewport; the texture's
// first row is the picture's top row. Alpha is forced to 1: captured pictures may carry 0 there.
const char* const kVertexShader = R"(
attribute vec2 pos;
varying vec2 uv;
void main() {
  uv = vec2((pos.x + 1.0) * 0.5, (1.0 - pos.y) * 0.5);
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 uv;
uniform sampler2D tex;
uniform float swizzle;
void main() {
  vec4 c = texture2D(tex, uv);
  gl_FragColor = vec4(mix(c.rgb, c.bgr, swizzle), 1.0);
}
)";

// A frame whose numbers do not match its bytes is not drawn (a bad frame must not read beyond
// its buffer).
bool frameUsable(const FrameSlot::Frame& f) {
  if (!f.pixels || f.width <= 0 || f.height <= 0) return false;
  if (f.bytesPerRow < f.width * 4) return false;
  return static_cast<qint64>(f.pixels->size()) >= static_cast<qint64>(f.bytesPerRow) * f.height;
}

}  // namespace

VideoSurface::VideoSurface(std::shared_ptr<FrameSlot> slot, std::function<void(QSize)> drawn,
                           QWidget* parent)
    : QOpenGLWidget(parent), slot_(std::move(slot)), drawn_(std::move(drawn)) {
  // Input belongs to the video view underneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

VideoSurface::~VideoSurface() {
  // The context outlives this part of the object; its last signal must not reach it.
  if (QOpenGLContext* ctx = context()) disconnect(ctx, nullptr, this, nullptr);
  if (glReady_ || texture_ != 0) {
    makeCurrent();
    releaseGl();
    doneCurrent();
  }
}

bool VideoSurface::available() {
  // Asked once. An OpenGL widget shown where widgets cannot compose OpenGL takes the process
  // down (offscreen, even when it can make a GLX context), so only the window systems that do
  // are tried, and only when a context can be made current there.
  static const bool ok = [] {
    static const QStringList kComposing = {
        QStringLiteral("xcb"),   QStringLiteral("wayland"), QStringLiteral("wayland-egl"),
        QStringLiteral("eglfs"), QStringLiteral("cocoa"),   QStringLiteral("windows")};
    if (!kComposing.contains(QGuiApplication::platformName())) return false;
    QOpenGLContext ctx;
    if (!ctx.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(ctx.format());
    surface.create();
    const bool current = surface.isValid() && ctx.makeCurrent(&surface);
    if (current) ctx.doneCurrent();
    return current;
  }();
  return ok;
}

// ---- drawing ----

void VideoSurface::initializeGL() {
  initializeOpenGLFunctions();
  QOpenGLContext* ctx = context();
  if (ctx->isOpenGLES()) {
    bgraUpload_ = ctx->hasExtension("GL_EXT_texture_format_BGRA8888");
    rowLength_ = ctx->format().majorVersion() >= 3 || ctx->hasExtension("GL_EXT_unpack_subimage");
  }
  program_ = std::make_unique<QOpenGLShaderProgram>();
  if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
      !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader)) {
    program_.reset();
    return;
  }
  program_->bindAttributeLocation("pos", 0);
  if (!program_->link()) {
    program_.reset();
    return;
  }
  static constexpr std::array<GLfloat, 8> kQuad = {-1, -1, 1, -1, -1, 1, 1, 1};
  glGenBuffers(1, &quad_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  textureSize_ = {};
  uploaded_.reset();
  glReady_ = true;
  // The context goes away with the window (reparenting, closing): free what was made in it.
  connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
    makeCurrent();
    releaseGl();
    doneCurrent();
  });
}

void VideoSurface::releaseGl() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  if (quad_ != 0) glDeleteBuffers(1, &quad_);
  texture_ = 0;
  quad_ = 0;
  program_.reset();
  uploaded_.reset();
  textureSize_ = {};
  glReady_ = false;
}

bool VideoSurface::upload(const FrameSlot::Frame& f) {
  glBindTexture(GL_TEXTURE_2D, texture_);
  if (f.pixels == uploaded_) return true;  // the same frame again (a repaint): nothing to upload
  const GLenum format = bgraUpload_ ? kGlBgra : GL_RGBA;
  const auto* bytes = reinterpret_cast<const uchar*>(f.pixels->constData());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  const QSize size(f.width, f.height);
  if (size != textureSize_) {
    const GLint internal = bgraUpload_ && context()->isOpenGLES() ? GLint(kGlBgra) : GL_RGBA;
    glTexImage2D(GL_TEXTURE_2D, 0, internal, f.width, f.height, 0, format, GL_UNSIGNED_BYTE,
                 nullptr);
    if (glGetError() != GL_NO_ERROR) {
      textureSize_ = {};
      return false;  // too large for this GL, for one
    }
    textureSize_ = size;
  }
  if (f.bytesPerRow == f.width * 4) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, format, GL_UNSIGNED_BYTE, bytes);
  } else if (rowLength_ && f.bytesPerRow % 4 == 0) {
    glPixelStorei(kGlUnpackRowLength, f.bytesPerRow / 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, f.width, f.height, format, GL_UNSIGNED_BYTE, bytes);
    glPixelStorei(kGlUnpackRowLength, 0);
  } else {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int row = 0; row < f.height; ++row) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, f.width, 1, format, GL_UNSIGNED_BYTE,
                      bytes + static_cast<qsizetype>(row) * f.bytesPerRow);
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  }
  uploaded_ = f.pixels;
  return true;
}

void VideoSurface::paintGL() {
  // A plain value instead of an optional: GCC 12 reports the optional's members as possibly
  // uninitialised here.
  FrameSlot::Frame frame;
  if (slot_) {
    if (std::optional<FrameSlot::Frame> taken = slot_->takeForDraw()) frame = std::move(*taken);
  }
  const bool usable = frameUsable(frame);
  const QSize frameSize = usable ? QSize(frame.width, frame.height) : QSize();
  if (drawn_) drawn_(frameSize);

  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!usable || !glReady_ || !program_) return;
  if (!upload(frame)) return;

  const qreal dpr = devicePixelRatioF();
  const QSizeF target(std::round(width() * dpr), std::round(height() * dpr));
  const QRectF r = session::pictureRect(target, frameSize);
  const int x = static_cast<int>(std::round(r.left()));
  const int w = static_cast<int>(std::round(r.right())) - x;
  const int top = static_cast<int>(std::round(r.top()));
  const int h = static_cast<int>(std::round(r.bottom())) - top;
  // GL counts rows from the bottom.
  glViewport(x, static_cast<int>(target.height()) - top - h, w, h);

  program_->bind();
  program_->setUniformValue("tex", 0);
  program_->setUniformValue("swizzle", bgraUpload_ ? 0.0f : 1.0f);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture_);
  glBindBuffer(GL_ARRAY_BUFFER, quad_);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glDisableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  program_->release();
  glViewport(0, 0, static_cast<int>(target.width()), static_cast<int>(target.height()));
}
