// The video view's control-channel texts for mouse, wheel and keys (offscreen, no OpenGL needed),
// and the session window with its toolbar.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>

#include "models/control_model.h"
#include "session/remote_session_view.h"
#include "session/remote_window_manager.h"
#include "session/video_view.h"
#include "session_test_support.h"

namespace {

using sessiontest::Texts;
using sessiontest::waitUntil;

class ViewInput : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<VideoView>(&model);
    view->setSink(texts.sink());
    view->resize(400, 300);
  }

  void mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, pos, view->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &e);
  }
  void wheel(QPoint pixels, QPoint angle) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.get(), &e);
  }
  void key(QEvent::Type type, int k, Qt::KeyboardModifiers mods, quint32 keysym = 0,
           bool repeat = false) {
    QKeyEvent e(type, k, mods, 0, keysym, 0, QString(), repeat);
    QCoreApplication::sendEvent(view.get(), &e);
  }

  ControlModel model;
  std::unique_ptr<VideoView> view;
  Texts texts;
};

TEST_F(ViewInput, ClicksAtTheCornersAndDragsOutsideAreClamped) {
  mouse(QEvent::MouseButtonPress, {0, 0}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {200, 150}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, {-80, 900}, Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {400, 300}, Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseMove, {100, 75}, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(texts.take(), (QStringList{
                              R"({"t":"m","x":0.0,"y":0.0,"a":"down","b":0})",
                              R"({"t":"m","x":0.5,"y":0.5,"a":"move","b":0})",
                              R"({"t":"m","x":0.0,"y":1.0,"a":"move","b":0})",
                              R"({"t":"m","x":1.0,"y":1.0,"a":"up","b":0})",
                              R"({"t":"m","x":0.25,"y":0.25,"a":"move","b":0})",
                          }));
}

TEST_F(ViewInput, ButtonNumbers) {
  const struct {
    Qt::MouseButton button;
    int number;
  } cases[] = {
      {Qt::LeftButton, 0}, {Qt::RightButton, 2}, {Qt::MiddleButton, 1}, {Qt::BackButton, 1}};
  for (const auto& c : cases) {
    mouse(QEvent::MouseButtonPress, {400, 0}, c.button, c.button);
    mouse(QEvent::MouseButtonRelease, {400, 0}, c.button, Qt::NoButton);
    const QString b = QString::number(c.number);
    EXPECT_EQ(texts.take(), (QStringList{
                                R"({"t":"m","x":1.0,"y":0.0,"a":"down","b":)" + b + "}",
                                R"({"t":"m","x":1.0,"y":0.0,"a":"up","b":)" + b + "}",
                            }))
        << c.number;
  }
}

TEST_F(ViewInput, ADoubleClickIsASecondPress) {
  mouse(QEvent::MouseButtonDblClick, {0, 300}, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(texts.take(), QStringList{R"({"t":"m","x":0.0,"y":1.0,"a":"down","b":2})"});
}

TEST(ViewFocus, PressAndReleaseTakeTheKeyboardFocus) {
  ControlModel model;
  QWidget window;
  auto* layout = new QHBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* view = new VideoView(&model, &window);
  view->setSink([](const QString&) {});
  layout->addWidget(edit);
  layout->addWidget(view);
  window.show();
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }));
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    edit->setFocus();
    QMouseEvent e(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &e);
    EXPECT_TRUE(view->hasFocus()) << type;
  }
}

TEST_F(ViewInput, WheelDeltasAreNegatedPoints) {
  const struct {
    const char* name;
    QPoint pixels;
    QPoint angle;
    const char* text;
  } cases[] = {
      {"one notch up", {}, {0, 120}, R"({"t":"s","dx":-0.0,"dy":-30.0})"},
      {"one notch down", {}, {0, -120}, R"({"t":"s","dx":-0.0,"dy":30.0})"},
      {"half a notch left", {}, {60, 0}, R"({"t":"s","dx":-15.0,"dy":-0.0})"},
      {"touchpad pixels win over angles", {3, -7}, {24, -56}, R"({"t":"s","dx":-3.0,"dy":7.0})"},
      {"nothing", {}, {}, R"({"t":"s","dx":-0.0,"dy":-0.0})"},
  };
  for (const auto& c : cases) {
    wheel(c.pixels, c.angle);
    EXPECT_EQ(texts.take(), QStringList{QString::fromLatin1(c.text)}) << c.name;
  }
}

TEST_F(ViewInput, ShiftAndLettersCarryTheirFlags) {
  // X reports a modifier key's event with the state before it: Shift press without Shift,
  // release with it. The texts must not depend on that.
  key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 0xffe1);
  key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier);
  key(QEvent::KeyRelease, Qt::Key_A, Qt::ShiftModifier);
  key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, 0xffe1);
  key(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, 0xffe2);  // right Shift, other report
  key(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier, 0xffe2);
  EXPECT_EQ(texts.take(), (QStringList{
                              R"({"t":"mk","kc":56,"down":true,"f":131072})",
                              R"({"t":"mk","kc":0,"down":true,"f":131072})",
                              R"({"t":"mk","kc":0,"down":false,"f":131072})",
                              R"({"t":"mk","kc":56,"down":false,"f":0})",
                              R"({"t":"mk","kc":60,"down":true,"f":131072})",
                              R"({"t":"mk","kc":60,"down":false,"f":0})",
                          }));
}

TEST_F(ViewInput, CapsLockTogglesAndIsNotInTheFlags) {
  key(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 0xffe5);
  key(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, 0xffe5);
  key(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier);
  key(QEvent::KeyPress, Qt::Key_CapsLock, Qt::NoModifier, 0xffe5);
  key(QEvent::KeyRelease, Qt::Key_CapsLock, Qt::NoModifier, 0xffe5);
  EXPECT_EQ(texts.take(), (QStringList{
                              R"({"t":"mk","kc":57,"down":true,"f":0})",
                              R"({"t":"mk","kc":11,"down":true,"f":0})",
                              R"({"t":"mk","kc":57,"down":false,"f":0})",
                          }));
}

TEST_F(ViewInput, ModifierCombinationsAndSpecialKeys) {
  key(QEvent::KeyPress, Qt::Key_Meta, Qt::NoModifier, 0xffeb);
  key(QEvent::KeyPress, Qt::Key_Tab, Qt::MetaModifier);  // not a focus move
  key(QEvent::KeyRelease, Qt::Key_Tab, Qt::MetaModifier);
  key(QEvent::KeyRelease, Qt::Key_Meta, Qt::MetaModifier, 0xffeb);
  key(QEvent::KeyPress, Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier);
  key(QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier);       // the keypad bit is masked out
  key(QEvent::KeyPress, Qt::Key_LaunchMail, Qt::NoModifier);  // no Mac key: nothing
  EXPECT_EQ(texts.take(), (QStringList{
                              R"({"t":"mk","kc":55,"down":true,"f":1048576})",
                              R"({"t":"mk","kc":48,"down":true,"f":1048576})",
                              R"({"t":"mk","kc":48,"down":false,"f":1048576})",
                              R"({"t":"mk","kc":55,"down":false,"f":0})",
                              R"({"t":"mk","kc":126,"down":true,"f":786432})",
                              R"({"t":"mk","kc":89,"down":true,"f":0})",
                          }));
}

TEST_F(ViewInput, AHeldKeyRepeatsDownsOnly) {
  key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
  key(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, 0, true);
  key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, 0, true);
  key(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier);
  EXPECT_EQ(texts.take(), (QStringList{
                              R"({"t":"mk","kc":7,"down":true,"f":0})",
                              R"({"t":"mk","kc":7,"down":true,"f":0})",
                              R"({"t":"mk","kc":7,"down":false,"f":0})",
                          }));
}

TEST_F(ViewInput, ShortcutsDoNotTakeKeysFromTheView) {
  QKeyEvent e(QEvent::ShortcutOverride, Qt::Key_W, Qt::ControlModifier);
  e.ignore();
  QCoreApplication::sendEvent(view.get(), &e);
  EXPECT_TRUE(e.isAccepted());
}

TEST(ViewModel, WithoutASessionTheModelDropsEveryText) {
  ControlModel model;
  QStringList sent;
  QObject::connect(&model, &ControlModel::eventSent, [&](const QString& t) { sent << t; });
  VideoView view(&model);  // the default sink: the model's send
  view.resize(100, 100);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &press);
  QKeyEvent k(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &k);
  EXPECT_TRUE(sent.isEmpty());
}

TEST(ViewFrames, WithoutOpenGLTheViewDrawsNothingAndAsksForNoFrames) {
  // The offscreen platform has no OpenGL: the view stays black, and the model does not copy
  // frames for it (the frame callback copies only for a view that draws).
  ControlModel model;
  VideoView view(&model);
  view.resize(64, 64);
  view.show();
  EXPECT_FALSE(view.drawsPicture());
  EXPECT_TRUE(view.grabPicture().isNull());
  EXPECT_FALSE(model.frameSlot()->hasDrawRequest());
}

// ---- session window ----

class SessionWindow : public ::testing::Test {
 protected:
  void TearDown() override {
    RemoteWindowManager::shared().close();
    sessiontest::idle(20);
  }
  RemoteSessionView* open() {
    RemoteWindowManager::shared().open(&model);
    return RemoteWindowManager::shared().sessionView();
  }
  template <typename T>
  T* child(RemoteSessionView* v, const char* name) {
    return v->findChild<T*>(QString::fromLatin1(name));
  }

  ControlModel model;
};

TEST_F(SessionWindow, SizeTitleAndToolbar) {
  RemoteSessionView* v = open();
  QWidget* w = RemoteWindowManager::shared().window();
  ASSERT_TRUE(w && v);
  EXPECT_EQ(w->windowTitle(), QStringLiteral("远程控制 · "));
  EXPECT_EQ(w->size(), QSize(1280, 800));
  EXPECT_EQ(w->minimumSize(), QSize(800, 520));
  w->resize(300, 200);
  EXPECT_EQ(w->size(), QSize(800, 520));

  EXPECT_EQ(child<QLabel>(v, "sessionLabel")->text(), QStringLiteral("远程 · "));
  EXPECT_EQ(child<QLabel>(v, "rttLabel")->text(), QStringLiteral("0ms"));
  EXPECT_EQ(child<QLabel>(v, "fpsLabel")->text(), QStringLiteral("0fps"));
  // Each symbol is drawn in its label's colour, so it shows on the dark toolbar.
  const struct {
    const char* name;
    const char* text;
    QRgb ink;
  } buttons[] = {{"qualityButton", "画质", qRgb(255, 255, 255)},
                 {"comboButton", "组合键", qRgb(255, 255, 255)},
                 {"fullScreenButton", "全屏", qRgb(255, 255, 255)},
                 {"sendFilesButton", "发文件", qRgb(255, 255, 255)},
                 {"disconnectButton", "断开", qRgb(0xff, 0x45, 0x3a)}};
  for (const auto& b : buttons) {
    QToolButton* button = child<QToolButton>(v, b.name);
    ASSERT_TRUE(button) << b.name;
    EXPECT_EQ(button->text(), QString::fromUtf8(b.text)) << b.name;
    ASSERT_FALSE(button->icon().isNull()) << b.name;
    const QImage img =
        button->icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = 0; x < img.width(); ++x) {
        const QRgb px = img.pixel(x, y);
        if (qAlpha(px) < 250) continue;
        ++opaque;
        EXPECT_EQ(px & 0xffffff, b.ink & 0xffffff) << b.name << " at " << x << "," << y;
      }
    }
    EXPECT_GT(opaque, 20) << b.name;
  }
  // The toolbar floats over the top centre, 6 px down.
  QWidget* bar = v->toolbar();
  EXPECT_EQ(bar->y(), 6);
  EXPECT_LE(std::abs(bar->geometry().center().x() - v->width() / 2), 1);
}

TEST_F(SessionWindow, MenusSendQualityWidthsAndKeyCombinations) {
  RemoteSessionView* v = open();
  Texts texts;
  v->setSink(texts.sink());
  QMenu* quality = child<QToolButton>(v, "qualityButton")->menu();
  ASSERT_TRUE(quality);
  QStringList titles;
  for (QAction* a : quality->actions()) {
    titles << a->text();
    EXPECT_TRUE(a->isCheckable());
    EXPECT_FALSE(a->isChecked());  // the host streams at its own setting until asked
  }
  for (QAction* a : quality->actions()) {
    a->trigger();
    // The width asked for last carries the check mark, and only it.
    for (QAction* other : quality->actions()) EXPECT_EQ(other->isChecked(), other == a);
  }
  EXPECT_EQ(titles, (QStringList{"流畅（1600 宽）", "高清（2560 宽）", "原生（3840 宽）"}));
  EXPECT_EQ(texts.take(), (QStringList{R"({"t":"quality","w":1600})", R"({"t":"quality","w":2560})",
                                       R"({"t":"quality","w":3840})"}));

  const struct {
    const char* title;
    const char* down;
    const char* up;
  } combos[] = {
      {"⌘ + Tab（切换应用）", R"({"t":"mk","kc":48,"down":true,"f":1048576})",
       R"({"t":"mk","kc":48,"down":false,"f":1048576})"},
      {"⌘ + Space（聚焦搜索）", R"({"t":"mk","kc":49,"down":true,"f":1048576})",
       R"({"t":"mk","kc":49,"down":false,"f":1048576})"},
      {"⌃ + ↑（调度中心）", R"({"t":"mk","kc":126,"down":true,"f":262144})",
       R"({"t":"mk","kc":126,"down":false,"f":262144})"},
      {"⌘ + W（关闭窗口）", R"({"t":"mk","kc":13,"down":true,"f":1048576})",
       R"({"t":"mk","kc":13,"down":false,"f":1048576})"},
  };
  QList<QAction*> actions = child<QToolButton>(v, "comboButton")->menu()->actions();
  ASSERT_EQ(actions.size(), std::size(combos));
  for (std::size_t i = 0; i < std::size(combos); ++i) {
    EXPECT_EQ(actions[int(i)]->text(), QString::fromUtf8(combos[i].title));
    actions[int(i)]->trigger();
    // The key goes down at once and up shortly after.
    EXPECT_EQ(texts.take(), QStringList{QString::fromLatin1(combos[i].down)});
    ASSERT_TRUE(waitUntil([&] { return !texts.seen.isEmpty(); }, 1000)) << combos[i].title;
    EXPECT_EQ(texts.take(), QStringList{QString::fromLatin1(combos[i].up)});
  }
}

TEST_F(SessionWindow, ToolbarHidesWhenThePointerLeavesAndReturnsWithIt) {
  RemoteSessionView* v = open();
  EXPECT_TRUE(v->barShown());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(v, &leave);
  EXPECT_FALSE(v->barShown());
  EXPECT_FALSE(v->toolbar()->isVisible());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(v, &enter);
  EXPECT_TRUE(v->barShown());
  EXPECT_TRUE(v->toolbar()->isVisible());
}

TEST_F(SessionWindow, ClosingHidesAndKeepsTheSessionAReopenMakesANewWindow) {
  RemoteWindowManager& m = RemoteWindowManager::shared();
  open();
  QPointer<QWidget> first = m.window();
  ASSERT_TRUE(first);
  // An open while shown only raises it.
  m.open(&model);
  EXPECT_EQ(m.window(), first.data());
  // The close button hides it; the manager still owns it.
  first->close();
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(m.window(), first.data());
  // Reopening makes a new window; the hidden one goes.
  m.open(&model);
  EXPECT_NE(m.window(), first.data());
  EXPECT_TRUE(m.window()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
}

TEST_F(SessionWindow, DisconnectButtonClosesTheWindowThroughTheModel) {
  model.setSessionWindowHost(&RemoteWindowManager::shared());
  RemoteSessionView* v = open();
  QPointer<QWidget> w = RemoteWindowManager::shared().window();
  child<QToolButton>(v, "disconnectButton")->click();
  ASSERT_TRUE(waitUntil([&] { return w.isNull(); }));
  EXPECT_EQ(RemoteWindowManager::shared().window(), nullptr);
  EXPECT_EQ(model.status(), QStringLiteral("未连接"));
}

TEST_F(SessionWindow, FullScreenButtonToggles) {
  RemoteSessionView* v = open();
  QWidget* w = RemoteWindowManager::shared().window();
  QToolButton* full = child<QToolButton>(v, "fullScreenButton");
  EXPECT_FALSE(full->isChecked());
  full->click();
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_TRUE(full->isChecked());
  full->click();
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_FALSE(full->isChecked());
  // Full screen left by other means (the window manager) is shown too.
  w->showFullScreen();
  EXPECT_TRUE(waitUntil([&] { return full->isChecked(); }, 1000));
  w->showNormal();
  EXPECT_TRUE(waitUntil([&] { return !full->isChecked(); }, 1000));
}

TEST_F(SessionWindow, VideoViewTakesTheFocusAfterShowing) {
  RemoteSessionView* v = open();
  QApplication::setActiveWindow(RemoteWindowManager::shared().window());
  EXPECT_TRUE(waitUntil([&] { return v->videoView()->hasFocus(); }, 2000));
}

}  // namespace
