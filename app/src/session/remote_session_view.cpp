/*
 * Shows a remote session as a video widget filling the view, with a toolbar that floats over it
 * while the pointer is inside and a hint panel during file drags. Quality and key-combination
 * picks leave as texts through the sink if one is set, otherwise as calls on the model; sending
 * files and disconnecting go to the model in either case. The model's change signals lead to
 * refresh, which rewrites the labels and centres the bar again. The model may be null, so the code
 * tests it before calling it. The full-screen button takes its state from the window, not from its
 * own clicks.
 */
#include "session/remote_session_view.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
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

// The # selectors match object names, so the names given to the bar and its buttons in this file
// must stay equal to the ones here, or the rule silently stops applying.
const char* const kBarStyle =
    "QFrame#sessionToolbar { background: rgba(0,0,0,140); border-radius: 10px; }"
    "QLabel { background: transparent; }"
    "QToolButton { color: white; border: none; padding: 4px 8px; border-radius: 6px;"
    "  background: rgba(255,255,255,26); }"
    "QToolButton#disconnectButton { color: #ff453a; background: rgba(255,255,255,38); }"
    "QToolButton#qualityButton, QToolButton#comboButton { background: transparent; }"
    "QToolButton:checked { background: rgba(255,255,255,77); }"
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
  // The video is created before the bar and the drop hint, so these later siblings start out above
  // it in the stacking order.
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

  auto* quality =
      barButton(bar_, "qualityButton", Icons::drawn(QStringLiteral("slider.horizontal.3"), kInk),
                QStringLiteral("画质"));
  auto* qualityMenu = new QMenu(quality);
  // The width last asked for carries a check mark (none before the first request: the host
  // streams at its own setting).
  auto* qualityGroup = new QActionGroup(qualityMenu);
  qualityGroup->setExclusive(true);
  for (const QualityEntry& e : kQuality) {
    const quint32 w = e.width;
    QAction* a =
        qualityMenu->addAction(QString::fromUtf8(e.text), this, [this, w] { sendQuality(w); });
    // A click sets the check mark itself and the exclusive group clears the previous one. The mark
    // therefore shows what was asked for, not what the host answered.
    a->setCheckable(true);
    a->setObjectName(QStringLiteral("quality%1").arg(w));
    qualityGroup->addAction(a);
  }
  // setMenu does not take ownership; the menu is freed with the button because the button was
  // passed as its parent.
  quality->setMenu(qualityMenu);
  quality->setPopupMode(QToolButton::InstantPopup);

  auto* combo = barButton(bar_, "comboButton", Icons::drawn(QStringLiteral("keyboard"), kInk),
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
  // Checked while the window is in full screen, so the button shows the state it will leave.
  full->setCheckable(true);
  fullScreen_ = full;
  // Qt flips the check mark before it emits clicked, so the slot ends by setting the mark again
  // from the window's real state.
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

  // The order of this list is the order on the bar from left to right.
  for (QWidget* w : std::initializer_list<QWidget*>{label_, rtt_, fps_, divider, quality, combo,
                                                    full, files, quit}) {
    row->addWidget(w);
  }

  // Files dropped onto the window are sent to the host.
  setAcceptDrops(true);
  dropHint_ = new QLabel(QStringLiteral("松开鼠标，发送到对方的下载目录"), this);
  dropHint_->setObjectName(QStringLiteral("dropHint"));
  dropHint_->setAlignment(Qt::AlignCenter);
  dropHint_->setStyleSheet(
      QStringLiteral("color: white; font-size: 18px; background: rgba(0,0,0,150);"
                     " border: 2px dashed rgba(255,255,255,160); border-radius: 12px;"));
  dropHint_->hide();

  if (model) {
    connect(model, &ControlModel::rttChanged, this, &RemoteSessionView::refresh);
    connect(model, &ControlModel::fpsChanged, this, &RemoteSessionView::refresh);
    connect(model, &ControlModel::connectedIdChanged, this, &RemoteSessionView::refresh);
  }
  // Has to come last: it writes to the three labels and places the bar, so all of them must exist.
  // It also fills in the texts before any signal arrives, with 0ms and 0fps when there is no
  // model.
  refresh();
}

QWidget* RemoteSessionView::toolbar() const { return bar_; }

// The view keeps a copy for its menus and the video widget gets the other one. The copy must be
// taken first, since the move may leave the argument empty.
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
  // Converting NaN or infinity to an integer is undefined in C++, which is why a non-finite time
  // has become 0 before this cast.
  rtt_->setText(QString::number(static_cast<qint64>(whole)) + QStringLiteral("ms"));
  fps_->setText(QString::number(fps) + QStringLiteral("fps"));
  // New texts can change the width of the bar, so it is sized and centred again after each update.
  placeToolbar();
}

void RemoteSessionView::placeToolbar() {
  // The size must be settled before the move, because x depends on it: a 500 wide bar in an 800
  // wide view lands at x = 150. In a view narrower than the bar, x turns negative and both ends
  // are cut off equally.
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
  // A view can be shown many times, and the flag keeps the filter to a single installation. A view
  // that is its own window installs none.
  if (QWidget* w = window(); w != this && !filtering_) {
    w->installEventFilter(this);
    filtering_ = true;
  }
  syncFullScreen();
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

// Without a sink the model handles the whole combination. With one, the press goes out now and the
// release 50 ms later with the same flags: the first entry sends key 48 down, then up, both with
// 0x100000. The release tests the sink again because it may have been cleared in between, and the
// timer is dropped if the view is destroyed.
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
  syncFullScreen();
}

void RemoteSessionView::syncFullScreen() { fullScreen_->setChecked(window()->isFullScreen()); }

bool RemoteSessionView::eventFilter(QObject* watched, QEvent* e) {
  // The window may leave or enter full screen by other means (the window manager's keys).
  if (watched == window() && e->type() == QEvent::WindowStateChange) syncFullScreen();
  // The base class returns false, so the window still receives the events seen here.
  return QWidget::eventFilter(watched, e);
}

// Keeps the local files of a drop and skips other links, so a mixed drop yields a shorter list.
// Null or URL-free data gives an empty list, which both drag handlers treat as a refusal.
QStringList RemoteSessionView::droppedFiles(const QMimeData* mime) {
  QStringList paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
  }
  return paths;
}

void RemoteSessionView::dragEnterEvent(QDragEnterEvent* e) {
  if (droppedFiles(e->mimeData()).isEmpty() || !model_ || !model_->connected()) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  // Leaves 60 units free at the top and 40 on the other sides: in a 1000x700 view the hint is
  // 920x600 at (40, 60).
  dropHint_->setGeometry(rect().adjusted(40, 60, -40, -40));
  dropHint_->show();
  dropHint_->raise();
}

void RemoteSessionView::dragLeaveEvent(QDragLeaveEvent* e) {
  dropHint_->hide();
  QWidget::dragLeaveEvent(e);
}

void RemoteSessionView::dropEvent(QDropEvent* e) {
  // A drop brings no leave event, so the hint has to be hidden here as well, before any early
  // return.
  dropHint_->hide();
  const QStringList paths = droppedFiles(e->mimeData());
  if (paths.isEmpty() || !model_) {
    e->ignore();
    return;
  }
  e->acceptProposedAction();
  model_->sendPaths(paths);
}
