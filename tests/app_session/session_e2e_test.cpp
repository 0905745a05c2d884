// The session window over a real session: the core shares its test picture directly on loopback,
// the control model connects to it and opens the window through the manager; the window shows
// the picture, the toolbar follows the model and input reaches the channel.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <thread>

#include "common/free_port.h"
#include "models/control_model.h"
#include "session/remote_session_view.h"
#include "session/remote_window_manager.h"
#include "session/video_surface.h"
#include "session/video_view.h"
#include "session_test_support.h"
#include "zarvo.h"

namespace {

using sessiontest::waitUntil;

class SessionE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sessiontest::onDisplay()) GTEST_SKIP() << "no X display";
    // WebRTC on loopback only, the host's moving test picture, the software encoder.
    setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
    setenv("ZARVO_NO_TURN", "1", 1);
    setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);  // nothing listens there: harmless
    setenv("ZARVO_TEST_PATTERN", "640x400", 1);
    setenv("ZARVO_SW_ENC", "1", 1);
    zvo_share_set_direct_password("e2e-pw");
    for (int i = 0; i < 5 && port == 0; ++i) {
      const quint16 p = zarvo::test::free_port();
      if (zvo_share_start(p, 640) == 0) port = p;
    }
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    RemoteWindowManager::shared().close();
    zvo_control_disconnect();
    zvo_share_stop();
    EXPECT_EQ(zvo_share_wait_stopped(10000), 0);  // the runs end asynchronously
  }

  // Connects the model to the test host and returns the session window it opened.
  QWidget* connectModel(ControlModel& model) {
    model.setSessionWindowHost(&RemoteWindowManager::shared());
    model.setUseServer(false);
    model.setHost(QStringLiteral("127.0.0.1:") + QString::number(port));
    model.setRemotePwd(QStringLiteral("e2e-pw"));
    model.connect();
    EXPECT_TRUE(waitUntil([&] { return !model.connecting(); }, 30000));
    EXPECT_TRUE(model.connected()) << model.status().toStdString();
    return RemoteWindowManager::shared().window();
  }
  void reconnect(ControlModel& model) {
    model.disconnect();
    sessiontest::idle(500);  // the host notices the end before the next controller comes
  }

  quint16 port = 0;
};

TEST_F(SessionE2E, WindowShowsThePictureFollowsTheModelAndSendsInput) {
  ControlModel model;
  model.setSessionWindowHost(&RemoteWindowManager::shared());
  QStringList sent;
  QObject::connect(&model, &ControlModel::eventSent, [&](const QString& t) { sent << t; });
  const QString host = QStringLiteral("127.0.0.1:") + QString::number(port);
  model.setUseServer(false);
  model.setHost(host);
  model.setRemotePwd(QStringLiteral("e2e-pw"));
  model.connect();
  ASSERT_TRUE(waitUntil([&] { return !model.connecting(); }, 30000));
  ASSERT_TRUE(model.connected()) << model.status().toStdString();

  RemoteWindowManager& m = RemoteWindowManager::shared();
  QPointer<QWidget> window = m.window();
  RemoteSessionView* view = m.sessionView();
  ASSERT_TRUE(window && view);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("远程控制 · ") + host);
  EXPECT_EQ(view->findChild<QLabel*>("sessionLabel")->text(), QStringLiteral("远程 · ") + host);

  // The picture arrives and is drawn.
  VideoView* video = view->videoView();
  ASSERT_TRUE(waitUntil([&] { return !video->frameSize().isEmpty(); }, 20000));
  EXPECT_EQ(video->frameSize(), QSize(640, 400));
  if (VideoSurface::available()) {
    const QImage img = video->grabPicture();
    int lit = 0;
    for (int y = 0; y < img.height(); y += 16) {
      for (int x = 0; x < img.width(); x += 16) lit += qGray(img.pixel(x, y)) > 40 ? 1 : 0;
    }
    EXPECT_GT(lit, 100) << "the picture looks black";
  }
  // The statistics reach the toolbar.
  EXPECT_TRUE(waitUntil(
      [&] { return view->findChild<QLabel*>("fpsLabel")->text() != QStringLiteral("0fps"); },
      5000));

  // A click in the view goes out on the channel.
  const QPointF centre(video->width() / 2.0, video->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, centre, video->mapToGlobal(centre), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(video, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, centre, video->mapToGlobal(centre),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(video, &release);
  EXPECT_EQ(sent, (QStringList{R"({"t":"m","x":0.5,"y":0.5,"a":"down","b":0})",
                               R"({"t":"m","x":0.5,"y":0.5,"a":"up","b":0})"}));

  // Closing the window keeps the session; the toolbar's disconnect ends it and the window.
  window->close();
  EXPECT_TRUE(model.connected());
  EXPECT_EQ(m.window(), window.data());
  model.disconnect();
  EXPECT_EQ(m.window(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return window.isNull(); }));
}

TEST_F(SessionE2E, WindowKeepsItsSizeAndFullScreenPerDeviceAndSendsDroppedFiles) {
  ControlModel model;
  QWidget* w = connectModel(model);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), QSize(1280, 800));
  EXPECT_FALSE(w->isFullScreen());
  w->resize(1000, 640);
  ASSERT_TRUE(waitUntil([&] { return w->size() == QSize(1000, 640); }));

  // Files dropped onto the view go to the host's Downloads.
  const QString file = QDir::homePath() + QStringLiteral("/拖放 test.txt");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dropped");
  }
  RemoteSessionView* view = RemoteWindowManager::shared().sessionView();
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(file)});
  const QPoint at(view->width() / 2, view->height() / 2);
  QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("dropHint"))->isVisible());
  QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &drop);
  EXPECT_FALSE(view->findChild<QLabel*>(QStringLiteral("dropHint"))->isVisible());
  const QString arrived = QDir::homePath() + QStringLiteral("/Downloads/zarvo-拖放 test.txt");
  ASSERT_TRUE(waitUntil(
      [&] {
        QFile f(arrived);
        return f.open(QIODevice::ReadOnly) && f.readAll() == "dropped";
      },
      20000))
      << model.status().toStdString();
  EXPECT_TRUE(waitUntil([&] { return model.status() == QStringLiteral("文件已发送"); }, 5000));
  // Something that is not a local file is refused.
  QMimeData text;
  text.setText(QStringLiteral("just text"));
  QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view, &refused);
  EXPECT_FALSE(refused.isAccepted());

  // The next window for this device has the size it was left at.
  reconnect(model);
  w = connectModel(model);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->size(), QSize(1000, 640));
  // Left in full screen, it comes back in full screen; the button shows the state.
  auto* full = RemoteWindowManager::shared().sessionView()->findChild<QToolButton*>(
      QStringLiteral("fullScreenButton"));
  EXPECT_FALSE(full->isChecked());
  full->click();
  ASSERT_TRUE(waitUntil([&] { return w->isFullScreen(); }));
  EXPECT_TRUE(full->isChecked());
  reconnect(model);
  w = connectModel(model);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->isFullScreen());
  full = RemoteWindowManager::shared().sessionView()->findChild<QToolButton*>(
      QStringLiteral("fullScreenButton"));
  EXPECT_TRUE(full->isChecked());
  full->click();
  ASSERT_TRUE(waitUntil([&] { return !w->isFullScreen(); }));
  reconnect(model);
  w = connectModel(model);
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_EQ(w->size(), QSize(1000, 640));
  model.disconnect();
}

}  // namespace
