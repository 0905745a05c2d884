// Entry of the shell tests: private XDG and temporary directories, the offscreen platform, no
// session bus (so nothing touches the developer's credential store), then the application object.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>

#include "test_support.h"

namespace {
QString g_root;
}

QString testsupport::testRoot() { return g_root; }

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zarvo-apptest-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  g_root = QString::fromLocal8Bit(tmpl);
  for (const char* sub : {"config", "data", "tmp"}) QDir(g_root).mkpath(QString::fromLatin1(sub));
  setenv("XDG_CONFIG_HOME", (g_root + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").toLocal8Bit().constData(), 1);
  setenv("TMPDIR", (g_root + "/tmp").toLocal8Bit().constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!getenv("ZARVO_TEST_KEEP_BUS")) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-test-bus", 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  int rc = RUN_ALL_TESTS();
  QDir(g_root).removeRecursively();
  return rc;
}
