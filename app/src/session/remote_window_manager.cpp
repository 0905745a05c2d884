#include "session/remote_window_manager.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "models/control_model.h"
#include "prefs/app_prefs.h"
#include "session/remote_session_view.h"

namespace {

constexpr QSize kDefaultSize(1280, 800);
constexpr QSize kMinimumSize(800, 520);

// The session window: remembers its normal size and its full-screen choice for its device
// whenever the user changes them, when it is closed, and when the session ends.
class SessionWindow : public QWidget {
 public:
  explicit SessionWindow(QString device)
      : QWidget(nullptr, Qt::Window), device_(std::move(device)) {}

  void remember() {
    if (device_.isEmpty()) return;
    const bool full = isFullScreen();
    // In full screen the size to come back to is the normal one.
    const QSize normal = full ? normalGeometry().size() : size();
    AppPrefs::SessionWindowState state = AppPrefs::sessionWindow(device_).value_or(
        AppPrefs::SessionWindowState{kDefaultSize.width(), kDefaultSize.height(), false});
    if (normal.isValid() && !normal.isEmpty()) {
      state.width = normal.width();
      state.height = normal.height();
    }
    state.fullScreen = full;
    AppPrefs::setSessionWindow(device_, state);
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    remember();
    QWidget::closeEvent(e);
  }
  void changeEvent(QEvent* e) override {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isVisible()) remember();
  }

 private:
  QString device_;
};

}  // namespace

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

  const QString device = model ? model->connectedId() : QString();
  auto* w = new SessionWindow(device);
  w->setObjectName(QStringLiteral("remoteSessionWindow"));
  // The title is fixed at opening.
  w->setWindowTitle(QStringLiteral("远程控制 · ") + device);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new RemoteSessionView(model, w);
  layout->addWidget(view);
  w->setMinimumSize(kMinimumSize);
  const std::optional<AppPrefs::SessionWindowState> stored =
      device.isEmpty() ? std::nullopt : AppPrefs::sessionWindow(device);
  QSize size = stored ? QSize(stored->width, stored->height) : kDefaultSize;
  QScreen* screen = QGuiApplication::primaryScreen();
  // A size remembered on a larger screen still fits this one.
  if (stored && screen) size = size.boundedTo(screen->availableGeometry().size());
  w->resize(size.expandedTo(kMinimumSize));
  if (screen) {
    QRect frame(QPoint(0, 0), w->size());
    frame.moveCenter(screen->availableGeometry().center());
    w->move(frame.topLeft());
  }
  window_ = w;
  view_ = view;
  if (stored && stored->fullScreen) {
    w->showFullScreen();
  } else {
    w->show();
  }
  w->raise();
  w->activateWindow();
}

void RemoteWindowManager::close() { dropWindow(); }

void RemoteWindowManager::dropWindow() {
  if (QWidget* w = window_) {
    // A window the user closed has remembered itself already.
    if (w->isVisible()) static_cast<SessionWindow*>(w)->remember();
    w->hide();
    // Later: close() may run inside a signal of the window's own widgets.
    w->deleteLater();
  }
  window_ = nullptr;
  view_ = nullptr;
}
