#include "windows/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "icons/icons.h"
#include "models/share_model.h"
#include "windows/ui_style.h"

namespace {

// A real device ID, not one of the placeholders the share model shows before or without one.
const QString kDirectMode = QStringLiteral("直连模式");

bool isDeviceId(const QString& id) {
  return !id.isEmpty() && id != QLatin1String("------") && id != kDirectMode;
}

}  // namespace

TrayIcon::Look TrayIcon::lookOf(bool sharing, bool starting, bool controlled,
                                const QString& deviceId) {
  Look l;
  const QString idPart = isDeviceId(deviceId) ? QStringLiteral(" · ID ") + deviceId : QString();
  if (starting) {
    l.stateLine = QStringLiteral("正在开启共享…");
    l.shareAction = QStringLiteral("开启共享");
    l.shareEnabled = false;
  } else if (sharing && controlled) {
    l.stateLine = QStringLiteral("主控端已连接") + idPart;
    l.shareAction = QStringLiteral("停止共享");
    l.dot = Look::Dot::Controlled;
  } else if (sharing) {
    l.stateLine = (deviceId == kDirectMode ? QStringLiteral("共享中（直连模式）")
                                           : QStringLiteral("共享中")) +
                  idPart;
    l.shareAction = QStringLiteral("停止共享");
    l.dot = Look::Dot::Sharing;
  } else {
    l.stateLine = QStringLiteral("未开启共享");
    l.shareAction = QStringLiteral("开启共享");
  }
  l.tooltip = QStringLiteral("zar_vo · ") + l.stateLine;
  return l;
}

QIcon TrayIcon::iconOf(Look::Dot dot) {
  const QColor fill = dot == Look::Dot::Controlled ? QColor(0x0a, 0x84, 0xff)
                      : dot == Look::Dot::Sharing  ? Ui::green()
                                                   : Ui::grey();
  QIcon icon;
  for (int size : {16, 22, 32, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawPixmap(0, 0,
                 Icons::drawn(QStringLiteral("desktopcomputer"), QColor(0x4a, 0x4a, 0x50))
                     .pixmap(size, size));
    // The state dot in the lower right corner, ringed so it reads on any panel colour.
    const double d = size * 0.5;
    p.setPen(QPen(Qt::white, size / 16.0));
    p.setBrush(fill);
    p.drawEllipse(QRectF(size - d - 0.5, size - d - 0.5, d, d));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

TrayIcon::TrayIcon(ShareModel* share, QMainWindow* window, QObject* parent)
    : QObject(parent), share_(share), window_(window) {
  icon_ = new QSystemTrayIcon(this);
  menu_ = new QMenu();
  menu_->setObjectName(QStringLiteral("trayMenu"));
  state_ = menu_->addAction(QString());
  state_->setObjectName(QStringLiteral("trayState"));
  state_->setEnabled(false);
  menu_->addSeparator();
  auto* show = menu_->addAction(QStringLiteral("显示主窗口"));
  show->setObjectName(QStringLiteral("trayShow"));
  shareAction_ = menu_->addAction(QString());
  shareAction_->setObjectName(QStringLiteral("trayShare"));
  menu_->addSeparator();
  auto* quit = menu_->addAction(QStringLiteral("退出"));
  quit->setObjectName(QStringLiteral("trayQuit"));
  icon_->setContextMenu(menu_);
  connect(this, &QObject::destroyed, menu_, &QObject::deleteLater);

  auto raise = [this] {
    if (!window_) return;
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  };
  connect(show, &QAction::triggered, this, raise);
  connect(icon_, &QSystemTrayIcon::activated, this, [raise](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) raise();
  });
  connect(shareAction_, &QAction::triggered, this, [this] {
    if (share_->sharing())
      share_->stop();
    else
      share_->start();
  });
  connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);
  for (auto signal : {&ShareModel::sharingChanged, &ShareModel::startingChanged,
                      &ShareModel::controllerConnectedChanged, &ShareModel::deviceIdChanged})
    connect(share_, signal, this, &TrayIcon::refresh);
  refresh();
}

void TrayIcon::refresh() {
  const Look l = lookOf(share_->sharing(), share_->starting(), share_->controllerConnected(),
                        share_->deviceId());
  if (l.dot != look_.dot || icon_->icon().isNull()) icon_->setIcon(iconOf(l.dot));
  look_ = l;
  icon_->setToolTip(l.tooltip);
  state_->setText(l.stateLine);
  shareAction_->setText(l.shareAction);
  shareAction_->setEnabled(l.shareEnabled);
}
