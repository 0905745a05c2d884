#include "session/remote_session_view.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <cmath>

#include "icons/icons.h"
#include "models/control_model.h"
#include "session/video_view.h"

namespace {

constexpr auto kQuality = std::to_array<RemoteSessionView::QualityEntry>({
    {"流畅（1600 宽）", 1600},
    {"高清（2560 宽）", 2560},
    {"原生（3840 宽）", 3840},
});

// Combinations the local system would take for itself. Key codes are Mac virtual key codes;
// flags are Command 0x100000 and Control 0x40000.
constexpr auto kCombos = std::to_array<RemoteSessionView::ComboEntry>({
    {"⌘ + Tab（切换应用）", 48, 0x100000},
    {"⌘ + Space（聚焦搜索）", 49, 0x100000},
    {"⌃ + ↑（调度中心）", 126, 0x40000},
    {"⌘ + W（关闭窗口）", 13, 0x100000},
});

// The toolbar's symbols take the colour of their button's text, as the labels beside them.
const QColor kInk = Qt::white;
const QColor kDangerInk(0xff, 0x45, 0x3a);

const char* const kBarStyle =
    "QFrame#sessionToolbar { background: rgba(0,0,0,140); border-radius: 10px; }"
    "QLabel { background: transparent; }"
    "QToolButton { color: white; border: none; padding: 4px 8px; border-radius: 6px;"
    "  background: rgba(255,255,255,26); }"
    "QToolButton#disconnectButton { color: #ff453a; background: rgba(255,255,255,38); }"
    "QToolButton#qualityButton, QToolButton#comboButton { background: transparent; }"
    "QToolButton::menu-indicator { image: none; }";

QToolButton* barButton(QWidget* parent, const char* name, const QIcon& i, const QString& text) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setIcon(i);
  b->setText(text);
  b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  b->setAutoRaise(true);
  b->setFocusPolicy(Qt::NoFocus);  // keys stay with the video view
  return b;
}

}  // namespace

std::span<const RemoteSessionView::QualityEntry> RemoteSessionView::qualityEntries() {
  return kQuality;
}
std::span<const RemoteSessionView::ComboEntry> RemoteSessionView::comboEntries() { return kCombos; }

RemoteSessionView::RemoteSessionView(ControlModel* model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  setPalette(pal);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  video_ = new VideoView(model, this);
  layout->addWidget(video_);

  // The toolbar floats over the video: a child placed by hand, not part of the layout.
  bar_ = new QFrame(this);
  bar_->setObjectName(QStringLiteral("sessionToolbar"));
  bar_->setStyleSheet(QString::fromLatin1(kBarStyle));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(10);

  label_ = new QLabel(bar_);
  label_->setObjectName(QStringLiteral("sessionLabel"));
  label_->setStyleSheet(QStringLiteral("color: white; font-size: 13px;"));
  rtt_ = new QLabel(bar_);
  rtt_->setObjectName(QStringLiteral("rttLabel"));
  rtt_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,191); font-size: 11px;"));
  fps_ = new QLabel(bar_);
  fps_->setObjectName(QStringLiteral("fpsLabel"));
  fps_->setStyleSheet(QStringLiteral("color: rgba(255,255,255,191); font-size: 10px;"));
  auto* divider = new QFrame(bar_);
  divider->setFixedSize(1, 16);
  divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,77);"));

  auto* quality = barButton(bar_, "qualityButton",
                            Icons::drawn(QStringLiteral("slider.horizontal.3"), kInk),
                            QStringLiteral("画质"));
  auto* qualityMenu = new QMenu(quality);
  for (const QualityEntry& e : kQuality) {
    const quint32 w = e.width;
    qualityMenu->addAction(QString::fromUtf8(e.text), this, [this, w] { sendQuality(w); });
  }
  quality->setMenu(qualityMenu);
  quality->setPopupMode(QToolButton::InstantPopup);

  auto* combo =
      barButton(bar_, "comboButton", Icons::drawn(QStringLiteral("keyboard"), kInk),
                QStringLiteral("组合键"));
  auto* comboMenu = new QMenu(combo);
  for (const ComboEntry& e : kCombos) {
    const quint16 kc = e.keyCode;
    const quint64 f = e.flags;
    comboMenu->addAction(QString::fromUtf8(e.text), this, [this, kc, f] { sendCombo(kc, f); });
  }
  combo->setMenu(comboMenu);
  combo->setPopupMode(QToolButton::InstantPopup);

  auto* full = barButton(bar_, "fullScreenButton",
                         Icons::drawn(QStringLiteral("arrow.up.left.and.arrow.down.right"), kInk),
                         QStringLiteral("全屏"));
  connect(full, &QToolButton::clicked, this, &RemoteSessionView::toggleFullScreen);
  auto* files = barButton(bar_, "sendFilesButton", Icons::drawn(QStringLiteral("folder"), kInk),
                          QStringLiteral("发文件"));
  connect(files, &QToolButton::clicked, this, [this] {
    if (model_) model_->pickAndSendFiles();
  });
  auto* quit =
      barButton(bar_, "disconnectButton", Icons::drawn(QStringLiteral("xmark.circle"), kDangerInk),
                QStringLiteral("断开"));
  // Queued: the disconnect closes this window, which must not happen inside its own click.
  connect(
      quit, &QToolButton::clicked, this,
      [this] {
        if (model_) model_->disconnect();
      },
      Qt::QueuedConnection);

  for (QWidget* w : std::initializer_list<QWidget*>{label_, rtt_, fps_, divider, quality, combo,
                                                    full, files, quit}) {
    row->addWidget(w);
  }

  if (model) {
    connect(model, &ControlModel::rttChanged, this, &RemoteSessionView::refresh);
    connect(model, &ControlModel::fpsChanged, this, &RemoteSessionView::refresh);
    connect(model, &ControlModel::connectedIdChanged, this, &RemoteSessionView::refresh);
  }
  refresh();
}

QWidget* RemoteSessionView::toolbar() const { return bar_; }

void RemoteSessionView::setSink(Sink sink) {
  sink_ = sink;
  video_->setSink(std::move(sink));
}

void RemoteSessionView::refresh() {
  const QString id = model_ ? model_->connectedId() : QString();
  const double rtt = model_ ? model_->rtt() : 0.0;
  const int fps = model_ ? model_->fps() : 0;
  label_->setText(QStringLiteral("远程 · ") + id);
  // Truncated, not rounded: 12.9 ms shows as 12ms.
  const double whole = std::isfinite(rtt) ? std::trunc(rtt) : 0.0;
  rtt_->setText(QString::number(static_cast<qint64>(whole)) + QStringLiteral("ms"));
  fps_->setText(QString::number(fps) + QStringLiteral("fps"));
  placeToolbar();
}

void RemoteSessionView::placeToolbar() {
  bar_->adjustSize();
  bar_->move((width() - bar_->width()) / 2, 6);
  bar_->raise();
}

void RemoteSessionView::setBarShown(bool shown) {
  showBar_ = shown;
  bar_->setVisible(shown);
  if (shown) placeToolbar();
}

void RemoteSessionView::enterEvent(QEnterEvent* e) {
  setBarShown(true);
  QWidget::enterEvent(e);
}

void RemoteSessionView::leaveEvent(QEvent* e) {
  setBarShown(false);
  QWidget::leaveEvent(e);
}

void RemoteSessionView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeToolbar();
}

void RemoteSessionView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Keys go to the host without a click first.
  QTimer::singleShot(300, video_, [v = QPointer<VideoView>(video_)] {
    if (v) v->setFocus(Qt::OtherFocusReason);
  });
}

void RemoteSessionView::sendQuality(quint32 width) {
  // The menu asks the host only; the stored preference stays.
  if (sink_) {
    sink_(ControlModel::qualityText(width));
  } else if (model_) {
    model_->sendQuality(width);
  }
}

void RemoteSessionView::sendCombo(quint16 keyCode, quint64 flags) {
  if (!sink_) {
    if (model_) model_->sendCombo(keyCode, flags);
    return;
  }
  sink_(ControlModel::keyText(keyCode, true, flags));
  QTimer::singleShot(50, this, [this, keyCode, flags] {
    if (sink_) sink_(ControlModel::keyText(keyCode, false, flags));
  });
}

void RemoteSessionView::toggleFullScreen() {
  QWidget* w = window();
  if (w->isFullScreen()) {
    w->showNormal();
  } else {
    w->showFullScreen();
  }
}
