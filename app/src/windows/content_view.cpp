#include "windows/content_view.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <thread>

#include "account/account_model.h"
#include "models/control_model.h"
#include "models/model_util.h"
#include "models/share_model.h"
#include "prefs/app_prefs.h"
#include "windows/connect_pane.h"
#include "windows/share_pane.h"
#include "zarvo.h"

ContentView::ContentView(ShareModel* share, ControlModel* control, AccountModel* account,
                         LaunchConfig config, QWidget* parent)
    : QWidget(parent),
      share_(share),
      control_(control),
      account_(account),
      config_(std::move(config)) {
  setObjectName(QStringLiteral("contentView"));
  setFixedSize(kWidth, kHeight);
  sendFile_ = [](const QString& path) {
    return static_cast<int>(zvo_control_send_file(nullptr, path.toUtf8().constData()));
  };
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sharePane_ = new SharePane(share_, this);
  row->addWidget(sharePane_);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,80);"));
  row->addWidget(divider);
  connectPane_ = new ConnectPane(control_, account_, this);
  row->addWidget(connectPane_, 1);

  // A files-only connection that came up: choose the files at once.
  connect(control_, &ControlModel::filesPendingSendChanged, this, [this] {
    if (!control_->filesPendingSend()) return;
    control_->setFilesPendingSend(false);
    control_->pickAndSendFiles();
  });
}

void ContentView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (!appeared_) {
    // After the window is on screen, so a blocking share start does not hold up the first paint.
    QTimer::singleShot(0, this, &ContentView::onAppear);
  }
}

void ContentView::onAppear() {
  if (appeared_) return;
  appeared_ = true;
  if (config_.token && !config_.token->isEmpty()) AppPrefs::setAccountToken(*config_.token);
  // A server given on the command line is in place before the stored login is checked, so the
  // token is checked by the server it belongs to (and not forgotten because another one refused
  // it).
  if (config_.server) {
    share_->setServerURL(*config_.server);
    control_->setServerURL(*config_.server);
    AppPrefs::setServerUrl(control_->serverURL());
  }
  account_->restore();
  autoStart();
}

void ContentView::autoStart() {
  if (config_.autoShare) share_->start();
  if (config_.autoConnectId) {
    control_->setRemoteId(*config_.autoConnectId);
    control_->setRemotePwd(config_.autoConnectPwd.value_or(QString()));
    control_->connect();
    if (config_.sendFile) sendTestFileLater(*config_.sendFile);
  } else if (config_.autoConnectHost) {
    control_->setUseServer(false);
    control_->setHost(*config_.autoConnectHost);
    control_->connect();
  }
}

void ContentView::sendTestFileLater(const QString& path) {
  QPointer<ContentView> self(this);
  QTimer::singleShot(kSendFileDelayMs, this, [self, path] {
    if (!self) return;
    // Attempted whether or not the connection is up by now; the core blocks until it is done.
    std::thread([self, path, send = self->sendFile_] {
      const int rc = send(path);
      const QString reason = rc == 0 ? QString() : models::lastCoreError();
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, rc, reason] {
            if (!self) return;
            self->control_->setStatusText(
                rc != 0 ? models::withReason(QStringLiteral("文件发送失败"), reason)
                        : QStringLiteral("测试文件已发送"));
            emit self->testFileSent(rc);
          },
          Qt::QueuedConnection);
    }).detach();
  });
}
