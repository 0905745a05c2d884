#include "windows/settings_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "prefs/app_prefs.h"
#include "support/identity.h"
#include "windows/settings_model.h"
#include "windows/ui_style.h"
#include "windows/view_text.h"

namespace {

constexpr struct {
  const char* title;
  quint32 width;
} kQualities[] = {
    {"流畅（1600px）", 1600},
    {"高清（2560px）", 2560},
    {"原生（3840px）", 3840},
};

// One titled section of the sidebar-styled list.
QVBoxLayout* section(const QString& title, QVBoxLayout* parent, QWidget* owner) {
  auto* heading = Ui::label(title, Ui::Text::Caption, Ui::secondary(), owner);
  QFont f = heading->font();
  f.setBold(true);
  heading->setFont(f);
  parent->addWidget(heading);
  auto* box = new Ui::Card(8, QApplication::palette().color(QPalette::Base), owner);
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(12, 10, 12, 10);
  col->setSpacing(8);
  parent->addWidget(box);
  return col;
}

QLabel* small(const QString& text, QWidget* parent) {
  auto* l = Ui::label(text, Ui::Text::Caption, Ui::secondary(), parent);
  l->setWordWrap(true);
  return l;
}

}  // namespace

SettingsView::SettingsView(QWidget* parent) : SettingsView(new SettingsModel(nullptr), parent) {}

SettingsView::SettingsView(SettingsModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  model_->setParent(this);
  setWindowTitle(QStringLiteral("设置"));
  help_ = [this](Permission p) {
    QMessageBox::information(this, permissionTitle(p), permissionExplanation(p));
  };
  build();
  connect(model_, &SettingsModel::changed, this, &SettingsView::refresh);
  refresh();
}

QString SettingsView::permissionTitle(Permission p) {
  return p == Permission::Screen ? QStringLiteral("屏幕录制") : QStringLiteral("辅助功能");
}

QString SettingsView::permissionExplanation(Permission p) {
  if (p == Permission::Screen)
    return QStringLiteral(
        "本机在 Linux 上通过 X11 截取屏幕：zar_vo 需要运行在 X11 会话中（Wayland 会话请在登录时"
        "改选 Xorg/X11 会话），并且能打开 X 显示（环境变量 DISPLAY 已设置，Xauthority 或 xhost "
        "允许本用户连接）。满足后停止并重新开启共享即可。");
  return QStringLiteral(
      "本机在 Linux 上通过 X 服务器的 XTEST 扩展模拟鼠标和键盘：X 服务器需启用 XTEST 扩展"
      "（常见桌面默认启用；Xvfb 需加参数 +extension XTEST），并且本应用能打开 X 显示。"
      "即时生效，无需重启本应用。");
}

QWidget* SettingsView::permissionRow(Permission p, Ui::Dot** dot, QLabel** state) {
  auto* button = new QPushButton(this);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setObjectName(p == Permission::Screen ? QStringLiteral("screenRow")
                                                : QStringLiteral("inputRow"));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(4, 2, 4, 2);
  row->setSpacing(8);
  *dot = new Ui::Dot(8, Ui::orange(), button);
  row->addWidget(*dot);
  auto* name = Ui::label(permissionTitle(p), Ui::Text::Callout, QColor(), button);
  row->addWidget(name);
  *state = Ui::label(QString(), Ui::Text::Callout, QColor(), button);
  row->addWidget(*state);
  row->addStretch();
  for (QWidget* w : button->findChildren<QWidget*>())
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  button->setMinimumHeight(26);
  connect(button, &QPushButton::clicked, this, [this, p] {
    if (help_) help_(p);
  });
  return button;
}

void SettingsView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* page = new QWidget(scroll);
  scroll->setWidget(page);
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(16, 12, 16, 16);
  col->setSpacing(6);
  auto* title = Ui::label(QStringLiteral("设置"), Ui::Text::Headline, QColor(), page);
  col->addWidget(title);

  // General.
  auto* general = section(QStringLiteral("通用"), col, page);
  auto* serverRow = new QHBoxLayout;
  serverRow->addWidget(new QLabel(QStringLiteral("信令服务器"), page));
  server_ = new QLineEdit(AppPrefs::serverUrl(), page);
  server_->setObjectName(QStringLiteral("serverUrl"));
  server_->setPlaceholderText(QStringLiteral("信令服务器"));
  serverRow->addWidget(server_, 1);
  general->addLayout(serverRow);
  connect(server_, &QLineEdit::textEdited, this,
          [](const QString& t) { AppPrefs::setServerUrl(t); });

  auto* qualityRow = new QHBoxLayout;
  qualityRow->addWidget(new QLabel(QStringLiteral("清晰度"), page));
  quality_ = new QButtonGroup(this);
  quality_->setExclusive(true);
  const quint32 stored = AppPrefs::qualityWidth().value_or(0);
  auto* segments = new QHBoxLayout;
  segments->setSpacing(0);
  // A segmented control: joined segments, the chosen one filled with the accent colour (plain
  // checkable buttons look alike whether checked or not in most styles).
  const QString accent = Ui::accent().name();
  const QString border = QApplication::palette().color(QPalette::Mid).name();
  const int last = static_cast<int>(std::size(kQualities)) - 1;
  int index = 0;
  for (const auto& q : kQualities) {
    auto* b = new QPushButton(QString::fromUtf8(q.title), page);
    b->setCheckable(true);
    b->setChecked(stored == q.width);
    b->setObjectName(QStringLiteral("quality%1").arg(q.width));
    b->setCursor(Qt::PointingHandCursor);
    const QString radius = index == 0 ? QStringLiteral(
                                            "border-top-left-radius: 6px;"
                                            "border-bottom-left-radius: 6px;")
                           : index == last ? QStringLiteral(
                                                 "border-top-right-radius: 6px;"
                                                 "border-bottom-right-radius: 6px;")
                                           : QString();
    b->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; %2 padding: 4px 8px;"
                       " background: palette(base); }"
                       "QPushButton:checked { background: %3; color: white;"
                       " border-color: %3; font-weight: bold; }")
            .arg(border, radius + (index == 0 ? QString() : QStringLiteral("border-left: none;")),
                 accent));
    quality_->addButton(b, static_cast<int>(q.width));
    segments->addWidget(b);
    ++index;
  }
  qualityRow->addLayout(segments, 1);
  general->addLayout(qualityRow);
  connect(quality_, &QButtonGroup::idClicked, this,
          [](int width) { AppPrefs::setQualityWidth(static_cast<quint32>(width)); });

  securityPwd_ = new QLineEdit(AppPrefs::securityPwd(), page);
  securityPwd_->setObjectName(QStringLiteral("securityPwd"));
  securityPwd_->setPlaceholderText(QStringLiteral("安全密码（可选，4-8 位数字）"));
  securityPwd_->setEchoMode(QLineEdit::Password);
  general->addWidget(securityPwd_);
  // Stored as typed: the host decides what it accepts.
  connect(securityPwd_, &QLineEdit::textEdited, this,
          [](const QString& t) { AppPrefs::setSecurityPwd(t); });
  general->addWidget(small(QStringLiteral("清晰度与安全密码修改后，需停止并重新开启共享。"), page));
  secretWarning_ = Ui::label(AppPrefs::secretStoreWarning(), Ui::Text::Caption, Ui::orange(), page);
  secretWarning_->setObjectName(QStringLiteral("secretWarning"));
  secretWarning_->setWordWrap(true);
  general->addWidget(secretWarning_);
  connect(AppPrefs::SecretStoreEvents::instance(), &AppPrefs::SecretStoreEvents::stateChanged, this,
          &SettingsView::refresh);

  // Permissions.
  auto* perms = section(QStringLiteral("权限"), col, page);
  perms->addWidget(permissionRow(Permission::Screen, &screenDot_, &screenState_));
  perms->addWidget(permissionRow(Permission::Input, &inputDot_, &inputState_));
  permissionNote_ =
      small(QStringLiteral("「屏幕录制」勾选后需退出并重开本应用，「辅助功能」即时生效。"), page);
  permissionNote_->setObjectName(QStringLiteral("permissionNote"));
  perms->addWidget(permissionNote_);

  // Software update.
  auto* update = section(QStringLiteral("软件更新"), col, page);
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(new QLabel(QStringLiteral("当前版本 "), page));
  auto* version = new QLabel(Updater::appVersion(), page);
  version->setObjectName(QStringLiteral("appVersion"));
  Ui::setTextColor(version, Ui::secondary());
  versionRow->addWidget(version);
  versionRow->addStretch();
  checkButton_ = new QPushButton(page);
  checkButton_->setObjectName(QStringLiteral("checkUpdate"));
  versionRow->addWidget(checkButton_);
  update->addLayout(versionRow);
  connect(checkButton_, &QPushButton::clicked, model_, &SettingsModel::check);

  phasePages_ = new QStackedWidget(page);
  phasePages_->setObjectName(QStringLiteral("phasePages"));
  phasePages_->addWidget(new QWidget(phasePages_));  // 0: idle, checking, installing
  auto* upToDate =
      Ui::label(QStringLiteral("已是最新版本"), Ui::Text::Callout, Ui::green(), phasePages_);
  upToDate->setObjectName(QStringLiteral("upToDate"));
  phasePages_->addWidget(upToDate);  // 1
  auto* avail = new QWidget(phasePages_);
  auto* availCol = new QVBoxLayout(avail);
  availCol->setContentsMargins(0, 0, 0, 0);
  availCol->setSpacing(6);
  availableTitle_ = Ui::label(QString(), Ui::Text::Body, Ui::green(), avail);
  availableTitle_->setObjectName(QStringLiteral("availableTitle"));
  availableNotes_ = small(QString(), avail);
  availableNotes_->setObjectName(QStringLiteral("availableNotes"));
  downloadButton_ = new QPushButton(QStringLiteral("下载并安装"), avail);
  downloadButton_->setObjectName(QStringLiteral("downloadInstall"));
  availCol->addWidget(availableTitle_);
  availCol->addWidget(availableNotes_);
  availCol->addWidget(downloadButton_, 0, Qt::AlignLeft);
  phasePages_->addWidget(avail);  // 2
  connect(downloadButton_, &QPushButton::clicked, model_, &SettingsModel::startDownload);
  auto* dl = new QWidget(phasePages_);
  auto* dlCol = new QVBoxLayout(dl);
  dlCol->setContentsMargins(0, 0, 0, 0);
  dlCol->setSpacing(4);
  downloadBar_ = new QProgressBar(dl);
  downloadBar_->setObjectName(QStringLiteral("downloadBar"));
  downloadBar_->setTextVisible(false);
  downloadBar_->setMaximumHeight(8);
  dlCol->addWidget(downloadBar_);
  dlCol->addWidget(small(QStringLiteral("下载中…"), dl));
  downloadSizes_ = small(QString(), dl);
  downloadSizes_->setObjectName(QStringLiteral("downloadSizes"));
  QFont tiny = downloadSizes_->font();
  tiny.setPixelSize(10);
  downloadSizes_->setFont(tiny);
  dlCol->addWidget(downloadSizes_);
  phasePages_->addWidget(dl);  // 3
  update->addWidget(phasePages_);
  message_ = Ui::label(QString(), Ui::Text::Callout, Ui::secondary(), page);
  message_->setObjectName(QStringLiteral("updateMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  update->addWidget(message_);

  // Diagnostics.
  auto* diag = section(QStringLiteral("诊断"), col, page);
  uploadButton_ = new QPushButton(QStringLiteral("上传诊断日志"), page);
  uploadButton_->setObjectName(QStringLiteral("uploadLogs"));
  diag->addWidget(uploadButton_, 0, Qt::AlignLeft);
  logState_ = small(QString(), page);
  logState_->setObjectName(QStringLiteral("logState"));
  diag->addWidget(logState_);
  connect(uploadButton_, &QPushButton::clicked, model_, &SettingsModel::uploadLogs);
  col->addStretch();
}

void SettingsView::refresh() {
  secretWarning_->setVisible(AppPrefs::secretStoreState() ==
                             AppPrefs::SecretStoreState::Unavailable);
  const auto perm = [](bool ok, Ui::Dot* dot, QLabel* state) {
    dot->setColor(ok ? Ui::green() : Ui::orange());
    state->setText(ok ? QStringLiteral("已授权") : QStringLiteral("未授权，点此去设置"));
    Ui::setTextColor(state, ok ? Ui::secondary() : Ui::orange());
  };
  perm(model_->screenOK(), screenDot_, screenState_);
  perm(model_->axOK(), inputDot_, inputState_);
  permissionNote_->setVisible(!model_->screenOK() || !model_->axOK());

  checkButton_->setText(model_->checking() ? QStringLiteral("检查中…")
                                           : QStringLiteral("检查更新"));
  checkButton_->setEnabled(!model_->checking() && !model_->downloading());

  using Phase = SettingsModel::Phase;
  int pageIndex = 0;
  switch (model_->phase()) {
    case Phase::upToDate:
      pageIndex = 1;
      break;
    case Phase::available:
      pageIndex = 2;
      break;
    case Phase::downloading:
      pageIndex = 3;
      break;
    default:
      break;
  }
  phasePages_->setCurrentIndex(pageIndex);
  phasePages_->setVisible(pageIndex != 0);
  if (const auto& r = model_->available()) {
    availableTitle_->setText(QStringLiteral("可更新到 ") + r->version);
    availableNotes_->setText(r->notes);
    availableNotes_->setVisible(!r->notes.isEmpty());
  }
  downloadButton_->setEnabled(!model_->downloading());
  // The download's own progress: a bar of received out of total when the size is known.
  if (model_->total() > 0) {
    downloadBar_->setRange(0, 1000);
    downloadBar_->setValue(
        static_cast<int>(std::min<qint64>(1000, model_->received() * 1000 / model_->total())));
  } else {
    downloadBar_->setRange(0, 0);
  }
  downloadSizes_->setText(ViewText::downloadSizes(model_->received(), model_->total()));
  message_->setText(model_->message());
  message_->setVisible(!model_->message().isEmpty());
  logState_->setText(model_->logState());
  logState_->setVisible(!model_->logState().isEmpty());
}
