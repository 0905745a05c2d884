#include "test_hooks.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "account/account_model.h"
#include "models/control_model.h"
#include "models/share_model.h"
#include "windows/main_window.h"
#include "windows/settings_view.h"
#include "windows/tray_icon.h"

namespace TestHooks {
namespace {

void say(const QString& line) {
  std::printf("[tour] %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

void writeCredentials(const QString& path, ShareModel* share) {
  const QString id = share->deviceId();
  const QString pwd = share->password();
  if (!share->sharing() || id.isEmpty() || pwd.isEmpty() || pwd == QLatin1String("----")) return;
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return;
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  f.write((id + QLatin1Char(' ') + pwd + QLatin1Char('\n')).toUtf8());
  f.commit();
}

// A scripted walk through the windows: each step waits (bounded) for its condition, then acts.
class Tour : public QObject {
 public:
  struct Step {
    QString what;
    std::function<bool()> ready;
    int timeoutMs;
    std::function<void()> act;
  };

  Tour(MainWindow* w, QString dir) : QObject(w), w_(w), dir_(std::move(dir)) {
    QDir().mkpath(dir_);
    build();
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &Tour::tick);
    clock_.start();
    timer_.start();
  }

 private:
  void shot(QWidget* widget, const QString& name) {
    if (!widget) {
      say(QStringLiteral("no window for ") + name);
      return;
    }
    const QString path = dir_ + QLatin1Char('/') + name;
    // A text set in this same pass (the statistics tick) has not been laid out yet: the label
    // would be grabbed at its old width, cut short.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (widget->grab().save(path))
      say(QStringLiteral("wrote ") + path);
    else
      say(QStringLiteral("could not write ") + path);
  }

  // The tray's icons in their three states beside its menu (a test display has no tray to take
  // a picture of).
  void trayShot() {
    const QString path = dir_ + QStringLiteral("/08-tray.png");
    TrayIcon tray(w_->shareModel(), w_);
    QMenu* menu = tray.menu();
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    QPixmap sheet(3 * 80 + 20 + menuPicture.width(), std::max(100, menuPicture.height() + 20));
    sheet.fill(QColor(0xe8, 0xe8, 0xec));
    QPainter p(&sheet);
    int x = 10;
    for (auto dot : {TrayIcon::Look::Dot::Idle, TrayIcon::Look::Dot::Sharing,
                     TrayIcon::Look::Dot::Controlled}) {
      p.drawPixmap(x, 10, TrayIcon::iconOf(dot).pixmap(64, 64));
      x += 80;
    }
    p.drawPixmap(x + 10, 10, menuPicture);
    p.end();
    say(sheet.save(path) ? QStringLiteral("wrote ") + path
                         : QStringLiteral("could not write ") + path);
  }

  QWidget* sessionWindow() const {
    for (QWidget* t : QApplication::topLevelWidgets()) {
      if (!t->isVisible() || t == w_ || t == w_->settingsWindow()) continue;
      if (t->inherits("QMenu") || t->windowType() == Qt::ToolTip || t->windowType() == Qt::Popup)
        continue;
      if (t->width() < 400) continue;
      return t;
    }
    return nullptr;
  }

  std::optional<AccountDevice> peer() const {
    for (const AccountDevice& d : w_->accountModel()->devices())
      if (d.online && d.id != w_->shareModel()->deviceId()) return d;
    return std::nullopt;
  }

  void build() {
    auto* account = w_->accountModel();
    auto* share = w_->shareModel();
    auto* control = w_->controlModel();
    const QString user = qEnvironmentVariable("ZARVO_TOUR_USER");
    const QString pass = qEnvironmentVariable("ZARVO_TOUR_PASS");
    const QString file = qEnvironmentVariable("ZARVO_TOUR_FILE");
    const QString file2 = qEnvironmentVariable("ZARVO_TOUR_FILE2");
    auto now = [] { return true; };
    steps_.push_back({QStringLiteral("window"), [this] { return w_->isVisible(); }, 5000,
                      [=] {
                        account->setInputName(user);
                        account->setInputPwd(pass);
                      }});
    pauseThen(1000, [=, this] { shot(w_, QStringLiteral("01-main-logged-out.png")); });
    steps_.push_back({QStringLiteral("login"), now, 1000, [=] { account->login(); }});
    steps_.push_back({QStringLiteral("devices"),
                      [=] { return account->loggedIn() && !account->devices().isEmpty(); }, 20000,
                      [] {}});
    pauseThen(500, [=, this] { shot(w_, QStringLiteral("02-main-logged-in.png")); });
    steps_.push_back({QStringLiteral("share"), now, 1000, [=] { share->start(); }});
    steps_.push_back({QStringLiteral("sharing"),
                      [=] { return share->sharing() && !share->deviceId().isEmpty(); }, 10000,
                      [=] { account->refreshDevices(); }});
    pauseThen(1500, [=, this] { shot(w_, QStringLiteral("03-main-sharing.png")); });
    // A connection that fails first (a device ID nobody has): the reason is shown.
    steps_.push_back({QStringLiteral("peer device"), [this] { return peer().has_value(); }, 20000,
                      [=] {
                        control->setRemoteId(QStringLiteral("100000001"));
                        control->setRemotePwd(QStringLiteral("000000"));
                        control->connect();
                      }});
    steps_.push_back({QStringLiteral("failed connection"), [=] { return !control->connecting(); },
                      30000, [] {}});
    pauseThen(500, [=, this] { shot(w_, QStringLiteral("07-main-failed-connection.png")); });
    steps_.push_back({QStringLiteral("connect"), now, 1000, [=, this] {
                        control->setRemotePwd(QString());
                        if (auto d = peer()) control->connectDevice(*d);
                      }});
    steps_.push_back(
        {QStringLiteral("connected"), [=] { return control->connected(); }, 25000, [] {}});
    steps_.push_back({QStringLiteral("frames"), [=] { return control->fps() > 0; }, 8000,
                      [this] {
                        // The toolbar shows while the pointer is over the session window.
                        if (QWidget* s = sessionWindow()) {
                          s->raise();
                          s->activateWindow();
                          QCursor::setPos(s->mapToGlobal(QPoint(s->width() / 2, 40)));
                        }
                      }});
    pauseThen(2500, [this] { shot(sessionWindow(), QStringLiteral("05-session.png")); });
    steps_.push_back({QStringLiteral("send"), now, 1000, [=, this] {
                        w_->raise();
                        w_->activateWindow();
                        if (!file.isEmpty()) control->sendPaths({file});
                      }});
    // A second choice while the first file is on its way joins the queue.
    steps_.push_back({QStringLiteral("transfer"),
                      [=] { return control->hasTransfer() && control->transferValue().sent > 0; },
                      15000,
                      [=] {
                        if (!file2.isEmpty()) control->sendPaths({file2});
                      }});
    pauseThen(1000, [=, this] { shot(w_, QStringLiteral("04-main-connected-transfer.png")); });
    steps_.push_back({QStringLiteral("settings"), now, 1000, [this] {
                        w_->openSettings();
                        // A width chosen: its segment shows it.
                        if (auto* b = w_->settingsWindow()->findChild<QAbstractButton*>(
                                QStringLiteral("quality2560")))
                          b->click();
                      }});
    pauseThen(1000, [this] { shot(w_->settingsWindow(), QStringLiteral("06-settings.png")); });
    steps_.push_back({QStringLiteral("tray"), now, 1000, [this] { trayShot(); }});
    steps_.push_back({QStringLiteral("end"), now, 1000, [=] {
                        control->disconnect();
                        share->stop();
                        say(QStringLiteral("done"));
                        QTimer::singleShot(500, qApp, [] { QCoreApplication::exit(0); });
                      }});
  }

  // Pauses are measured from when the step before them finished.
  void pauseThen(int ms, std::function<void()> act) {
    steps_.push_back({QStringLiteral("pause"), nullptr, ms, std::move(act)});
  }

  void tick() {
    if (next_ >= steps_.size()) {
      timer_.stop();
      return;
    }
    Step& s = steps_[next_];
    const qint64 waited = clock_.elapsed() - stepStart_;
    const bool isPause = !s.ready;
    const bool ready = isPause ? waited >= s.timeoutMs : s.ready();
    if (!ready && waited < s.timeoutMs) return;
    if (!ready) say(QStringLiteral("timed out waiting for ") + s.what);
    // An action may block (the share start) or spin the event loop (a dialog); no tick runs
    // inside it.
    timer_.stop();
    ++next_;
    s.act();
    stepStart_ = clock_.elapsed();
    timer_.start();
  }

  MainWindow* w_;
  QString dir_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  qint64 stepStart_ = 0;
  QElapsedTimer clock_;
  QTimer timer_;
};

}  // namespace

void install(MainWindow* window) {
  const QString creds = qEnvironmentVariable("ZARVO_TEST_CREDENTIALS_FILE");
  if (!creds.isEmpty()) {
    ShareModel* share = window->shareModel();
    auto write = [creds, share] { writeCredentials(creds, share); };
    for (auto signal :
         {&ShareModel::deviceIdChanged, &ShareModel::passwordChanged, &ShareModel::sharingChanged})
      QObject::connect(share, signal, window, write);
  }
  const QString event = qEnvironmentVariable("ZARVO_TEST_SEND_EVENT");
  if (!event.isEmpty()) {
    // The data channel opens a moment after the connection is reported; the same text is sent
    // once a second, ten times, while connected.
    ControlModel* control = window->controlModel();
    auto* timer = new QTimer(window);
    auto left = std::make_shared<int>(10);
    QObject::connect(timer, &QTimer::timeout, window, [control, event, timer, left] {
      if (!control->connected()) return;
      control->send(event);
      if (--*left == 0) timer->stop();
    });
    timer->start(1000);
  }
  const QString dir = qEnvironmentVariable("ZARVO_SCREENSHOT_DIR");
  if (!dir.isEmpty()) new Tour(window, dir);
}

}  // namespace TestHooks
