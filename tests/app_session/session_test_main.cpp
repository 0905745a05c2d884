// Entry of the session-window tests: private XDG and temporary directories, no session bus, and a
// QApplication on the platform the executable asks for (offscreen, or the X display for the
// OpenGL cases; without a display those cases skip).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>

#include "session_test_support.h"

#ifndef SESSION_TEST_PLATFORM
#define SESSION_TEST_PLATFORM "offscreen"
#endif

namespace {
bool g_display = false;
}

bool sessiontest::onDisplay() { return g_display; }

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zarvo-sessiontest-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const QString root = QString::fromLocal8Bit(tmpl);
  for (const char* sub : {"config", "data", "tmp", "home"}) {
    QDir(root).mkpath(QString::fromLatin1(sub));
  }
  setenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit().constData(), 1);
  setenv("TMPDIR", (root + "/tmp").toLocal8Bit().constData(), 1);
  setenv("HOME", (root + "/home").toLocal8Bit().constData(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-test-bus", 1);
  const char* display = getenv("DISPLAY");
  g_display =
      QString::fromLatin1(SESSION_TEST_PLATFORM) == QLatin1String("xcb") && display && *display;
  setenv("QT_QPA_PLATFORM", g_display ? "xcb" : "offscreen", 1);
  testing::InitGoogleTest(&argc, argv);
  int rc = 0;
  {
    QApplication app(argc, argv);
    rc = RUN_ALL_TESTS();
  }
  QDir(root).removeRecursively();
  return rc;
}
