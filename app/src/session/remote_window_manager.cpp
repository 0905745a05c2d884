#include "session/remote_window_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "models/control_model.h"
#include "session/remote_session_view.h"

RemoteWindowManager& RemoteWindowManager::shared() {
  static auto* manager = new RemoteWindowManager();
  return *manager;
}

void RemoteWindowManager::open(ControlModel* model) {
  model_ = model;
  if (window_ && window_->isVisible()) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  dropWindow();  // a window closed by the user is not reused

  auto* w = new QWidget(nullptr, Qt::Window);
  w->setObjectName(QStringLiteral("remoteSessionWindow"));
  // The title is fixed at opening.
  w->setWindowTitle(QStringLiteral("远程控制 · ") + (model ? model->connectedId() : QString()));
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new RemoteSessionView(model, w);
  layout->addWidget(view);
  w->setMinimumSize(800, 520);
  w->resize(1280, 800);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(0, 0), w->size());
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
  }
  window_ = w;
  view_ = view;
  w->show();
  w->raise();
  w->activateWindow();
}

void RemoteWindowManager::close() { dropWindow(); }

void RemoteWindowManager::dropWindow() {
  if (QWidget* w = window_) {
    w->hide();
    // Later: close() may run inside a signal of the window's own widgets.
    w->deleteLater();
  }
  window_ = nullptr;
  view_ = nullptr;
}
