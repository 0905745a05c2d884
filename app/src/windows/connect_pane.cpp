#include "windows/connect_pane.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "account/account_model.h"
#include "models/control_model.h"
#include "windows/account_section.h"
#include "icons/icons.h"
#include "windows/ui_style.h"
#include "windows/view_text.h"

namespace {

QGroupBox* group(const QString& title, QWidget* parent) {
  auto* g = new QGroupBox(title, parent);
  g->setFont(Ui::font(Ui::Text::Caption));
  return g;
}

// Group box titles use the caption font; their contents the body font.
void bodyFont(QWidget* w) { w->setFont(Ui::font(Ui::Text::Body)); }

}  // namespace

ConnectPane::ConnectPane(ControlModel* control, AccountModel* account, QWidget* parent)
    : QWidget(parent), control_(control) {
  setObjectName(QStringLiteral("connectPane"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(16);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::get(QStringLiteral("arrow.left.arrow.right")).pixmap(18, 18));
  heading->addWidget(icon);
  heading->addWidget(
      Ui::label(QStringLiteral("连接到其他设备"), Ui::Text::Headline, QColor(), this));
  heading->addStretch();
  col->addLayout(heading);

  auto* accountBox = group(QStringLiteral("我的设备（登录同一账号免密互连）"), this);
  auto* accountCol = new QVBoxLayout(accountBox);
  accountSection_ = new AccountSection(account, control_, accountBox);
  bodyFont(accountSection_);
  accountCol->addWidget(accountSection_);
  col->addWidget(accountBox);

  auto* manual = group(QStringLiteral("手动连接（ID + 密码）"), this);
  auto* manualCol = new QVBoxLayout(manual);
  manualCol->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  remoteId_ = new QLineEdit(manual);
  remoteId_->setObjectName(QStringLiteral("remoteId"));
  remoteId_->setPlaceholderText(QStringLiteral("对方设备 ID（6 位）"));
  remoteId_->setToolTip(
      QStringLiteral("也可填局域网地址（如 192.168.1.5:8900），密码填对方的直连密码"));
  remotePwd_ = new QLineEdit(manual);
  remotePwd_->setObjectName(QStringLiteral("remotePwd"));
  remotePwd_->setPlaceholderText(QStringLiteral("临时密码或安全密码"));
  remotePwd_->setEchoMode(QLineEdit::Password);
  connectButton_ = new QPushButton(manual);
  connectButton_->setObjectName(QStringLiteral("connectButton"));
  connectButton_->setDefault(true);
  connectButton_->setMinimumWidth(72);
  for (QWidget* w : std::initializer_list<QWidget*>{remoteId_, remotePwd_, connectButton_}) {
    bodyFont(w);
    row->addWidget(w);
  }
  manualCol->addLayout(row);
  // The control model's status line: without it a failed connection would leave no trace here.
  controlStatus_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), manual);
  controlStatus_->setObjectName(QStringLiteral("controlStatus"));
  controlStatus_->setWordWrap(true);
  manualCol->addWidget(controlStatus_);
  col->addWidget(manual);

  remoteId_->setText(control_->remoteId());
  remotePwd_->setText(control_->remotePwd());
  connect(remoteId_, &QLineEdit::textEdited, control_, &ControlModel::setRemoteId);
  connect(remotePwd_, &QLineEdit::textEdited, control_, &ControlModel::setRemotePwd);
  connect(remoteId_, &QLineEdit::returnPressed, this, &ConnectPane::connectAction);
  connect(remotePwd_, &QLineEdit::returnPressed, this, &ConnectPane::connectAction);
  connect(connectButton_, &QPushButton::clicked, this, &ConnectPane::connectAction);

  // Transfer box.
  transferBox_ = new Ui::Card(8, Ui::withOpacity(Ui::accent(), 0.08), this);
  transferBox_->setObjectName(QStringLiteral("transferBox"));
  auto* tcol = new QVBoxLayout(transferBox_);
  tcol->setContentsMargins(10, 10, 10, 10);
  tcol->setSpacing(6);
  auto* trow = new QHBoxLayout;
  transferTitle_ = Ui::label(QString(), Ui::Text::Callout, QColor(), transferBox_);
  transferTitle_->setObjectName(QStringLiteral("transferTitle"));
  transferTitle_->setTextFormat(Qt::PlainText);
  transferTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  transferIndex_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), transferBox_);
  transferIndex_->setObjectName(QStringLiteral("transferIndex"));
  trow->addWidget(transferTitle_, 1);
  trow->addWidget(transferIndex_);
  tcol->addLayout(trow);
  transferBar_ = new QProgressBar(transferBox_);
  transferBar_->setObjectName(QStringLiteral("transferBar"));
  transferBar_->setRange(0, 1000);
  transferBar_->setTextVisible(false);
  transferBar_->setMaximumHeight(8);
  tcol->addWidget(transferBar_);
  auto* srow = new QHBoxLayout;
  transferSizes_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), transferBox_);
  transferSizes_->setObjectName(QStringLiteral("transferSizes"));
  transferSpeed_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), transferBox_);
  transferSpeed_->setObjectName(QStringLiteral("transferSpeed"));
  srow->addWidget(transferSizes_);
  srow->addStretch();
  srow->addWidget(transferSpeed_);
  tcol->addLayout(srow);
  col->addWidget(transferBox_);

  // Connection box.
  connectionBox_ = new Ui::Card(8, Ui::withOpacity(Ui::green(), 0.08), this);
  connectionBox_->setObjectName(QStringLiteral("connectionBox"));
  auto* crow = new QHBoxLayout(connectionBox_);
  crow->setContentsMargins(10, 10, 10, 10);
  crow->setSpacing(14);
  crow->addWidget(new Ui::Dot(8, Ui::green(), connectionBox_));
  connectionTitle_ = Ui::label(QString(), Ui::Text::Callout, QColor(), connectionBox_);
  connectionTitle_->setObjectName(QStringLiteral("connectionTitle"));
  latency_ = Ui::label(QString(), Ui::Text::Callout, Ui::secondary(), connectionBox_);
  latency_->setObjectName(QStringLiteral("latency"));
  fps_ = Ui::label(QString(), Ui::Text::Callout, Ui::secondary(), connectionBox_);
  fps_->setObjectName(QStringLiteral("fps"));
  crow->addWidget(connectionTitle_);
  crow->addWidget(latency_);
  crow->addWidget(fps_);
  crow->addStretch();
  sendFiles_ = new QPushButton(QStringLiteral("发送文件…"), connectionBox_);
  sendFiles_->setObjectName(QStringLiteral("sendFiles"));
  disconnect_ = new QPushButton(QStringLiteral("断开"), connectionBox_);
  disconnect_->setObjectName(QStringLiteral("disconnect"));
  crow->addWidget(sendFiles_);
  crow->addWidget(disconnect_);
  col->addWidget(connectionBox_);
  connect(sendFiles_, &QPushButton::clicked, control_, &ControlModel::pickAndSendFiles);
  connect(disconnect_, &QPushButton::clicked, control_, &ControlModel::disconnect);

  hint_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), this);
  hint_->setObjectName(QStringLiteral("hint"));
  hint_->setWordWrap(true);
  col->addWidget(hint_);
  col->addStretch();

  for (auto signal :
       {&ControlModel::connectedChanged, &ControlModel::connectingChanged,
        &ControlModel::statusChanged, &ControlModel::rttChanged, &ControlModel::fpsChanged,
        &ControlModel::remoteIdChanged, &ControlModel::remotePwdChanged,
        &ControlModel::filesOnlyChanged, &ControlModel::transferChanged})
    connect(control_, signal, this, &ConnectPane::refresh);
  refresh();
}

void ConnectPane::connectAction() {
  const auto state = ViewText::manualConnect(control_->connected(), control_->connecting(),
                                             control_->remoteId(), control_->remotePwd());
  // Return in a field acts like the button, so it obeys the button's enabled state.
  if (!state.buttonEnabled) return;
  control_->setFilesOnly(false);
  if (control_->connected())
    control_->disconnect();
  else
    control_->connect();
}

void ConnectPane::refresh() {
  const bool connected = control_->connected();
  const bool filesOnly = control_->filesOnly();
  if (remoteId_->text() != control_->remoteId()) remoteId_->setText(control_->remoteId());
  if (remotePwd_->text() != control_->remotePwd()) remotePwd_->setText(control_->remotePwd());
  const auto m = ViewText::manualConnect(connected, control_->connecting(), control_->remoteId(),
                                         control_->remotePwd());
  remoteId_->setEnabled(m.fieldsEnabled);
  remotePwd_->setEnabled(m.fieldsEnabled);
  connectButton_->setText(m.buttonTitle);
  connectButton_->setEnabled(m.buttonEnabled);
  controlStatus_->setText(control_->status());
  controlStatus_->setVisible(!control_->status().isEmpty());

  const auto& transfer = control_->transfer();
  transferBox_->setVisible(transfer.has_value());
  if (transfer) {
    transferTitle_->setText(ViewText::transferTitle(*transfer));
    const auto index = ViewText::transferIndex(*transfer);
    transferIndex_->setText(index.value_or(QString()));
    transferIndex_->setVisible(index.has_value());
    transferBar_->setValue(static_cast<int>(ViewText::transferFraction(*transfer) * 1000));
    transferSizes_->setText(ViewText::transferSizes(*transfer));
    transferSpeed_->setText(ViewText::transferSpeed(*transfer));
  }

  connectionBox_->setVisible(connected);
  connectionTitle_->setText(ViewText::connectionTitle(filesOnly));
  latency_->setVisible(!filesOnly);
  fps_->setVisible(!filesOnly);
  latency_->setText(ViewText::latencyText(control_->rtt()));
  fps_->setText(ViewText::fpsText(control_->fps()));

  const auto hint = ViewText::hint(connected, filesOnly);
  hint_->setVisible(hint.has_value());
  hint_->setText(hint.value_or(QString()));
}
