// The tray's status icon: what it says for each state of sharing, its dot colour, and its menu
// bound to a real share model and window.
#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>

#include "app/test_support.h"
#include "models/share_model.h"
#include "windows/tray_icon.h"
#include "windows/ui_style.h"
#include "windows_test_support.h"

namespace {

using Dot = TrayIcon::Look::Dot;

TEST(TrayLook, FollowsTheShareState) {
  struct Case {
    bool sharing, starting, controlled;
    const char* id;
    const char* state;
    const char* action;
    bool enabled;
    Dot dot;
  };
  const Case cases[] = {
      {false, false, false, "------", "未开启共享", "开启共享", true, Dot::Idle},
      // The last ID stays in the model after a stop; the tray does not show it as shared.
      {false, false, false, "123456789", "未开启共享", "开启共享", true, Dot::Idle},
      {false, true, false, "------", "正在开启共享…", "开启共享", false, Dot::Idle},
      {true, false, false, "123456789", "共享中 · ID 123456789", "停止共享", true, Dot::Sharing},
      {true, false, false, "直连模式", "共享中（直连模式）", "停止共享", true, Dot::Sharing},
      {true, false, true, "123456789", "主控端已连接 · ID 123456789", "停止共享", true,
       Dot::Controlled},
  };
  for (const Case& c : cases) {
    const TrayIcon::Look l =
        TrayIcon::lookOf(c.sharing, c.starting, c.controlled, QString::fromUtf8(c.id));
    EXPECT_EQ(l.stateLine, QString::fromUtf8(c.state)) << c.state;
    EXPECT_EQ(l.tooltip, QStringLiteral("zar_vo · ") + QString::fromUtf8(c.state));
    EXPECT_EQ(l.shareAction, QString::fromUtf8(c.action)) << c.state;
    EXPECT_EQ(l.shareEnabled, c.enabled) << c.state;
    EXPECT_EQ(l.dot, c.dot) << c.state;
  }
}

TEST(TrayLook, DotColourTellsTheStatesApart) {
  QList<QRgb> colours;
  for (Dot d : {Dot::Idle, Dot::Sharing, Dot::Controlled}) {
    const QImage img = TrayIcon::iconOf(d).pixmap(32, 32).toImage();
    colours << (img.pixel(26, 26) & 0xffffff);  // inside the dot, lower right
  }
  EXPECT_EQ(colours[1], Ui::green().rgb() & 0xffffff);
  EXPECT_NE(colours[0], colours[1]);
  EXPECT_NE(colours[1], colours[2]);
  EXPECT_NE(colours[0], colours[2]);
}

TEST(TrayIconTest, MenuFollowsTheModelAndShowsTheWindow) {
  wintest::resetPrefs();
  ShareModel share;
  QMainWindow window;
  TrayIcon tray(&share, &window);
  auto action = [&](const char* name) {
    return tray.menu()->findChild<QAction*>(QString::fromLatin1(name));
  };
  ASSERT_NE(action("trayState"), nullptr);
  EXPECT_EQ(action("trayState")->text(), QStringLiteral("未开启共享"));
  EXPECT_FALSE(action("trayState")->isEnabled());
  EXPECT_EQ(action("trayShare")->text(), QStringLiteral("开启共享"));
  EXPECT_EQ(tray.icon()->toolTip(), QStringLiteral("zar_vo · 未开启共享"));
  EXPECT_FALSE(tray.icon()->icon().isNull());

  // A controller's arrival while not sharing changes nothing.
  share.onMessage(QStringLiteral(R"({"a":"open","t":"peer"})"));
  EXPECT_FALSE(share.controllerConnected());
  EXPECT_EQ(tray.look().dot, Dot::Idle);

  EXPECT_FALSE(window.isVisible());
  action("trayShow")->trigger();
  EXPECT_TRUE(window.isVisible());
}

}  // namespace
