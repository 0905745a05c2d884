#include "session/video_view.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "models/control_model.h"
#include "session/input_text.h"
#include "session/key_translation.h"
#include "session/video_surface.h"

VideoView::VideoView(ControlModel* model, QWidget* parent)
    : QWidget(parent), model_(model), slot_(model ? model->frameSlot() : nullptr) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Black where no picture is drawn (and everywhere without OpenGL).
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);
  sink_ = [m = QPointer<ControlModel>(model)](const QString& text) {
    if (m) m->send(text);
  };
  if (!slot_ || !VideoSurface::available()) return;

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  surface_ = new VideoSurface(
      slot_,
      [view = QPointer<VideoView>(this)](QSize frame) {
        if (view) view->frameSize_ = frame;
      },
      this);
  layout->addWidget(surface_);
  // Called on the core's frame thread: only posts. The pointer is read on the GUI thread.
  slot_->setDrawRequest([surface = QPointer<VideoSurface>(surface_)] {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app,
        [surface] {
          if (surface) surface->update();
        },
        Qt::QueuedConnection);
  });
}

VideoView::~VideoView() = default;

void VideoView::setSink(Sink sink) { sink_ = std::move(sink); }

QImage VideoView::grabPicture() { return surface_ ? surface_->grabFramebuffer() : QImage(); }

// ---- input ----

bool VideoView::event(QEvent* e) {
  // Every key goes to the host: no local shortcut may take it first.
  if (e->type() == QEvent::ShortcutOverride) {
    e->accept();
    return true;
  }
  return QWidget::event(e);
}

// Tab and Backtab are keys for the host, not focus moves.
bool VideoView::focusNextPrevChild(bool) { return false; }

void VideoView::sendMouse(QMouseEvent* e, const char* action, int button) {
  const QPointF f = session::pointerFraction(QSizeF(size()), frameSize_, e->position());
  if (sink_) sink_(session::mouseText(f.x(), f.y(), action, button));
}

namespace {
int buttonOf(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return session::buttonNumber(session::PointerButton::Left);
    case Qt::RightButton:
      return session::buttonNumber(session::PointerButton::Right);
    default:
      return session::buttonNumber(session::PointerButton::Other);
  }
}
}  // namespace

void VideoView::mouseMoveEvent(QMouseEvent* e) { sendMouse(e, "move", 0); }

void VideoView::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  sendMouse(e, "down", buttonOf(e->button()));
}

void VideoView::mouseReleaseEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  sendMouse(e, "up", buttonOf(e->button()));
}

void VideoView::wheelEvent(QWheelEvent* e) {
  // Deltas in points as a Mac reports them: a touchpad's pixel delta as it is; a wheel notch
  // (120 eighths of a degree) as 30 points, the 3 lines of 10 points that one notch scrolls.
  const QPoint pixels = e->pixelDelta();
  const QPointF d = !pixels.isNull() ? QPointF(pixels) : QPointF(e->angleDelta()) / 4.0;
  if (sink_) sink_(session::scrollText(-d.x(), -d.y()));
  e->accept();
}

void VideoView::sendKey(quint16 code, bool down, quint64 flags) {
  if (sink_) sink_(ControlModel::keyText(code, down, flags & session::kKeyFlagMask));
}

void VideoView::sendKeyEvent(QKeyEvent* e, bool down) {
  e->accept();
  const std::optional<quint16> code =
      session::macKeyCode(e->key(), e->modifiers(), e->nativeVirtualKey());
  if (!code) return;
  quint64 flags = session::macFlags(e->modifiers());
  const quint64 bit = session::modifierFlagOf(*code);
  if (bit == 0) {
    // A held key repeats as further key-downs; the releases X puts between them are dropped.
    if (!down && e->isAutoRepeat()) return;
    sendKey(*code, down, flags);
    return;
  }
  // A modifier key: sent as the change of the flags. Qt's modifiers may still show the state
  // before the event, so the key's own bit is set from the event itself.
  if (e->isAutoRepeat()) return;
  if (bit == session::kFlagCapsLock) {
    if (!down) return;  // Caps Lock toggles on each press
    capsLockOn_ = !capsLockOn_;
    if (capsLockOn_) flags |= session::kFlagCapsLock;
  } else if (down) {
    flags |= bit;
  } else {
    flags &= ~bit;
  }
  sendKey(*code, session::modifierKeyDown(*code, flags), flags);
}

void VideoView::keyPressEvent(QKeyEvent* e) { sendKeyEvent(e, true); }
void VideoView::keyReleaseEvent(QKeyEvent* e) { sendKeyEvent(e, false); }
