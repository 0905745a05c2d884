#include "windows/share_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "icons/icons.h"
#include "models/share_model.h"
#include "windows/ui_style.h"
#include "windows/view_text.h"
#include "zarvo.h"

namespace {

QToolButton* copyButton(const QString& tip, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setIcon(Icons::get(QStringLiteral("doc.on.doc")));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setIconSize(QSize(16, 16));
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

QWidget* permission(const QString& name, Ui::Dot** dot, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  *dot = new Ui::Dot(7, Ui::orange(), w);
  row->addWidget(*dot);
  auto* l = Ui::label(name, Ui::Text::Caption, QColor(), w);
  l->setObjectName(QStringLiteral("permissionName"));
  row->addWidget(l);
  return w;
}

}  // namespace

SharePane::SharePane(ShareModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("sharePane"));
  setFixedWidth(320);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Base));
  setPalette(pal);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(16, 16, 16, 16);
  col->setSpacing(14);

  auto* heading = new QHBoxLayout;
  heading->setSpacing(6);
  auto* icon = new QLabel(this);
  icon->setPixmap(Icons::get(QStringLiteral("desktopcomputer")).pixmap(18, 18));
  heading->addWidget(icon);
  heading->addWidget(Ui::label(QStringLiteral("本机被控"), Ui::Text::Headline, QColor(), this));
  heading->addStretch();
  col->addLayout(heading);

  auto* card = new Ui::Card(10, Ui::withOpacity(Ui::accent(), 0.07), this);
  auto* cardCol = new QVBoxLayout(card);
  cardCol->setContentsMargins(12, 12, 12, 12);
  cardCol->setSpacing(10);
  cardCol->addWidget(
      Ui::label(QStringLiteral("设备 ID（固定）"), Ui::Text::Caption, Ui::secondary(), card));
  auto* idRow = new QHBoxLayout;
  deviceId_ = new QLabel(card);
  deviceId_->setObjectName(QStringLiteral("deviceId"));
  deviceId_->setFont(Ui::monoFont(26, QFont::Bold));
  deviceId_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  idRow->addWidget(deviceId_);
  copyId_ = copyButton(QStringLiteral("复制 ID"), card);
  copyId_->setObjectName(QStringLiteral("copyId"));
  idRow->addWidget(copyId_);
  idRow->addStretch();
  cardCol->addLayout(idRow);
  auto* line = new QFrame(card);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  cardCol->addWidget(line);
  cardCol->addWidget(
      Ui::label(QStringLiteral("临时密码"), Ui::Text::Caption, Ui::secondary(), card));
  auto* pwdRow = new QHBoxLayout;
  pwdRow->setSpacing(6);
  password_ = new QLabel(card);
  password_->setObjectName(QStringLiteral("password"));
  password_->setFont(Ui::monoFont(17, QFont::DemiBold));
  password_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pwdRow->addWidget(password_);
  copyPwd_ = copyButton(QStringLiteral("复制密码"), card);
  copyPwd_->setObjectName(QStringLiteral("copyPassword"));
  pwdRow->addWidget(copyPwd_);
  pwdRow->addStretch();
  cardCol->addLayout(pwdRow);
  col->addWidget(card);

  shareButton_ = new QPushButton(this);
  shareButton_->setObjectName(QStringLiteral("shareButton"));
  shareButton_->setDefault(true);
  shareButton_->setMinimumHeight(30);
  shareButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  col->addWidget(shareButton_);
  // While the core registers at the server (up to 5 s): a moving bar under the button.
  startingBar_ = new QProgressBar(this);
  startingBar_->setObjectName(QStringLiteral("startingBar"));
  startingBar_->setRange(0, 0);
  startingBar_->setTextVisible(false);
  startingBar_->setFixedHeight(4);
  startingBar_->hide();
  col->addWidget(startingBar_);

  auto* perms = new QHBoxLayout;
  perms->setSpacing(14);
  perms->addWidget(permission(QStringLiteral("屏幕录制"), &screenDot_, this));
  perms->addWidget(permission(QStringLiteral("辅助功能"), &inputDot_, this));
  perms->addStretch();
  screenDot_->setObjectName(QStringLiteral("screenDot"));
  inputDot_->setObjectName(QStringLiteral("inputDot"));
  col->addLayout(perms);

  status_ = Ui::label(QString(), Ui::Text::Caption, QColor(), this);
  status_->setObjectName(QStringLiteral("shareStatus"));
  status_->setWordWrap(true);
  // At most three lines of the caption font.
  status_->setMaximumHeight(QFontMetrics(status_->font()).lineSpacing() * 3 + 2);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  col->addWidget(status_);
  col->addStretch();

  connect(copyId_, &QToolButton::clicked, this,
          [this] { QApplication::clipboard()->setText(model_->deviceId()); });
  connect(copyPwd_, &QToolButton::clicked, this,
          [this] { QApplication::clipboard()->setText(model_->password()); });
  connect(shareButton_, &QPushButton::clicked, this, [this] {
    if (model_->sharing())
      model_->stop();
    else
      model_->start();
  });
  for (auto signal :
       {&ShareModel::sharingChanged, &ShareModel::startingChanged, &ShareModel::statusChanged,
        &ShareModel::deviceIdChanged, &ShareModel::passwordChanged})
    connect(model_, signal, this, &SharePane::refresh);
  refresh();
}

void SharePane::refresh() {
  deviceId_->setText(model_->deviceId());
  password_->setText(model_->password());
  // Nothing to copy while the fields hold placeholders.
  copyId_->setEnabled(ViewText::copyable(model_->deviceId()));
  copyPwd_->setEnabled(ViewText::copyable(model_->password()));
  const auto button = ViewText::shareButton(model_->sharing(), model_->starting());
  shareButton_->setText(button.title);
  shareButton_->setEnabled(button.enabled);
  startingBar_->setVisible(model_->starting());
  screenDot_->setColor(ViewText::permissionColor(zvo_screen_permission()));
  inputDot_->setColor(ViewText::permissionColor(zvo_input_permission()));
  status_->setText(model_->status());
  Ui::setTextColor(status_, ViewText::shareStatusColor(model_->sharing()));
}
