#include "windows/account_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "account/account_model.h"
#include "icons/icons.h"
#include "models/control_model.h"
#include "prefs/app_prefs.h"
#include "windows/ui_style.h"
#include "windows/view_text.h"

namespace {

constexpr int kDeviceRowHeight = 44;  // one device row and the spacing below it

// Writes user edits to the model and model changes to the field, without echo loops.
template <typename Model, typename Getter, typename Setter, typename Signal>
void bindText(QLineEdit* field, Model* model, Getter get, Setter set, Signal changed) {
  field->setText((model->*get)());
  QObject::connect(field, &QLineEdit::textEdited, model,
                   [model, set](const QString& t) { (model->*set)(t); });
  QObject::connect(model, changed, field, [field, model, get] {
    const QString v = (model->*get)();
    if (field->text() != v) field->setText(v);
  });
}

QPushButton* smallButton(const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setFont(Ui::font(Ui::Text::Callout));
  return b;
}

}  // namespace

AccountSection::AccountSection(AccountModel* account, ControlModel* control, QWidget* parent)
    : QWidget(parent), account_(account), control_(control) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // Logged out: the form.
  form_ = new QWidget(this);
  auto* form = form_;
  auto* formCol = new QVBoxLayout(form);
  formCol->setContentsMargins(0, 0, 0, 0);
  formCol->setSpacing(6);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  name_ = new QLineEdit(form);
  name_->setObjectName(QStringLiteral("accountName"));
  name_->setPlaceholderText(QStringLiteral("用户名"));
  name_->setFixedWidth(130);
  pwd_ = new QLineEdit(form);
  pwd_->setObjectName(QStringLiteral("accountPassword"));
  pwd_->setPlaceholderText(QStringLiteral("密码"));
  pwd_->setEchoMode(QLineEdit::Password);
  pwd_->setFixedWidth(130);
  invite_ = new QLineEdit(form);
  invite_->setObjectName(QStringLiteral("accountInvite"));
  invite_->setPlaceholderText(QStringLiteral("邀请码"));
  invite_->setFixedWidth(110);
  submit_ = new QPushButton(form);
  submit_->setObjectName(QStringLiteral("accountSubmit"));
  submit_->setDefault(true);
  toggle_ = smallButton(QString(), form);
  toggle_->setObjectName(QStringLiteral("accountToggle"));
  toggle_->setFlat(true);
  for (QWidget* w : std::initializer_list<QWidget*>{name_, pwd_, invite_, submit_, toggle_})
    row->addWidget(w);
  row->addStretch();
  formCol->addLayout(row);
  message_ = Ui::label(QString(), Ui::Text::Caption, QColor(), form);
  message_->setObjectName(QStringLiteral("accountMessage"));
  message_->setWordWrap(true);
  formCol->addWidget(message_);
  outer->addWidget(form);

  bindText(name_, account_, &AccountModel::inputName, &AccountModel::setInputName,
           &AccountModel::inputNameChanged);
  bindText(pwd_, account_, &AccountModel::inputPwd, &AccountModel::setInputPwd,
           &AccountModel::inputPwdChanged);
  bindText(invite_, account_, &AccountModel::inputInvite, &AccountModel::setInputInvite,
           &AccountModel::inputInviteChanged);
  connect(pwd_, &QLineEdit::returnPressed, this, &AccountSection::submit);
  connect(submit_, &QPushButton::clicked, this, &AccountSection::submit);
  connect(toggle_, &QPushButton::clicked, this, [this] {
    account_->setIsRegistering(!account_->isRegistering());
    account_->clearMessage();
  });

  // Logged in: header and devices.
  loggedInPage_ = new QWidget(this);
  auto* in = loggedInPage_;
  auto* inCol = new QVBoxLayout(in);
  inCol->setContentsMargins(0, 0, 0, 0);
  inCol->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* person = new QLabel(in);
  // The filled person is drawn in the accent colour; a theme avatar would not carry it.
  person->setPixmap(
      Icons::drawn(QStringLiteral("person.crop.circle.fill"), Ui::accent()).pixmap(18, 18));
  header->addWidget(person);
  username_ = Ui::label(QString(), Ui::Text::Headline, QColor(), in);
  username_->setObjectName(QStringLiteral("accountUser"));
  header->addWidget(username_);
  count_ = Ui::label(QString(), Ui::Text::Caption, Ui::secondary(), in);
  count_->setObjectName(QStringLiteral("deviceCount"));
  header->addWidget(count_);
  header->addStretch();
  refresh_ = new QToolButton(in);
  refresh_->setObjectName(QStringLiteral("refreshDevices"));
  refresh_->setIcon(Icons::get(QStringLiteral("arrow.clockwise")));
  refresh_->setToolTip(QStringLiteral("刷新设备列表"));
  refresh_->setAutoRaise(true);
  header->addWidget(refresh_);
  logout_ = smallButton(QStringLiteral("退出登录"), in);
  logout_->setObjectName(QStringLiteral("logout"));
  header->addWidget(logout_);
  inCol->addLayout(header);
  connect(refresh_, &QToolButton::clicked, account_, &AccountModel::refreshDevices);
  connect(logout_, &QPushButton::clicked, account_, &AccountModel::logout);

  empty_ = new QWidget(in);
  empty_->setObjectName(QStringLiteral("noDevices"));
  auto* emptyRow = new QHBoxLayout(empty_);
  emptyRow->setContentsMargins(0, 0, 0, 0);
  emptyRow->setSpacing(6);
  auto* info = new QLabel(empty_);
  info->setPixmap(Icons::get(QStringLiteral("info.circle")).pixmap(14, 14));
  emptyRow->addWidget(info);
  emptyRow->addWidget(
      Ui::label(QStringLiteral("账号下还没有其他设备：在另一台电脑登录同一账号即可互连"),
                Ui::Text::Caption, Ui::secondary(), empty_));
  emptyRow->addStretch();
  inCol->addWidget(empty_);

  // A long list scrolls inside the fixed-size window instead of pushing the boxes below away.
  auto* scroll = new QScrollArea(in);
  scroll->setObjectName(QStringLiteral("deviceScroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget(scroll);
  list_->setObjectName(QStringLiteral("deviceList"));
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 0, 4, 0);
  listLayout_->setSpacing(6);
  listLayout_->addStretch();
  scroll->setWidget(list_);
  inCol->addWidget(scroll);
  outer->addWidget(in);

  // Without a credential store the login lasts only this run: said once, under the form or list.
  secretWarning_ = Ui::label(AppPrefs::secretStoreWarning(), Ui::Text::Caption, Ui::orange(), this);
  secretWarning_->setObjectName(QStringLiteral("secretWarning"));
  secretWarning_->setWordWrap(true);
  outer->addWidget(secretWarning_);
  connect(AppPrefs::SecretStoreEvents::instance(), &AppPrefs::SecretStoreEvents::stateChanged, this,
          &AccountSection::refresh);

  for (auto signal :
       {&AccountModel::loggedInChanged, &AccountModel::usernameChanged, &AccountModel::busyChanged,
        &AccountModel::messageChanged, &AccountModel::isRegisteringChanged})
    connect(account_, signal, this, &AccountSection::refresh);
  connect(control_, &ControlModel::connectedChanged, this, &AccountSection::refresh);
  connect(control_, &ControlModel::transferChanged, this, &AccountSection::refresh);
  connect(account_, &AccountModel::devicesChanged, this, [this] {
    rebuildDevices();
    refresh();
  });
  rebuildDevices();
  refresh();
}

void AccountSection::submit() {
  if (account_->busy()) return;
  if (account_->isRegistering())
    account_->registerAccount();
  else
    account_->login();
}

void AccountSection::refresh() {
  secretWarning_->setVisible(AppPrefs::secretStoreState() ==
                             AppPrefs::SecretStoreState::Unavailable);
  const bool in = account_->loggedIn();
  // Only the page shown takes room.
  form_->setVisible(!in);
  loggedInPage_->setVisible(in);
  const bool reg = account_->isRegistering();
  invite_->setVisible(reg);
  submit_->setText(ViewText::submitTitle(reg));
  submit_->setEnabled(!account_->busy());
  toggle_->setText(ViewText::registerToggleTitle(reg));
  const QString msg = account_->message();
  message_->setText(msg);
  message_->setVisible(!msg.isEmpty());
  Ui::setTextColor(message_, ViewText::accountMessageColor(msg));

  username_->setText(account_->username());
  const auto devices = account_->devices();
  count_->setText(ViewText::deviceCount(devices.size()));
  empty_->setVisible(devices.isEmpty());
  // Up to three rows in full (two while the transfer and connection boxes take room below);
  // more scroll.
  auto* scroll = list_->parentWidget()->parentWidget();
  scroll->setVisible(!devices.isEmpty());
  const bool busyBelow = control_->connected() || control_->hasTransfer();
  const int rows = std::min<int>(static_cast<int>(devices.size()), busyBelow ? 2 : 3);
  scroll->setFixedHeight(std::max(1, rows) * kDeviceRowHeight);
}

void AccountSection::rebuildDevices() {
  while (listLayout_->count() > 1) {
    QLayoutItem* item = listLayout_->takeAt(0);
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const auto devices = account_->devices();
  int pos = 0;
  for (const AccountDevice& d : devices) {
    auto* row = new QWidget(list_);
    row->setFixedHeight(kDeviceRowHeight - 6);
    row->setObjectName(QStringLiteral("device_") + d.id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* dot = new Ui::Dot(8, ViewText::deviceDotColor(d.online), row);
    dot->setObjectName(QStringLiteral("deviceDot"));
    h->addWidget(dot);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = Ui::label(ViewText::deviceTitle(d), Ui::Text::Callout, QColor(), row);
    title->setObjectName(QStringLiteral("deviceTitle"));
    texts->addWidget(title);
    auto* detail = Ui::label(ViewText::deviceDetail(d), Ui::Text::Caption, Ui::secondary(), row);
    detail->setObjectName(QStringLiteral("deviceDetail"));
    texts->addWidget(detail);
    h->addLayout(texts);
    h->addStretch();
    if (d.online) {
      auto* ctl = smallButton(QStringLiteral("控制"), row);
      ctl->setObjectName(QStringLiteral("deviceControl"));
      ctl->setDefault(true);
      auto* files = smallButton(QStringLiteral("传文件"), row);
      files->setObjectName(QStringLiteral("deviceFiles"));
      h->addWidget(ctl);
      h->addWidget(files);
      connect(ctl, &QPushButton::clicked, control_, [this, d] { control_->connectDevice(d); });
      connect(files, &QPushButton::clicked, control_,
              [this, d] { control_->sendFilesToDevice(d); });
    } else {
      auto* off = Ui::label(QStringLiteral("离线"), Ui::Text::Caption, Ui::secondary(), row);
      off->setObjectName(QStringLiteral("deviceOffline"));
      h->addWidget(off);
    }
    listLayout_->insertWidget(pos++, row);
  }
}
