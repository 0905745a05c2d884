// Entry of the window tests: private XDG and temporary directories, the offscreen platform, no
// session bus, an in-memory credential store, then a widgets application.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>

#include "app/test_support.h"
#include "windows_test_support.h"

namespace {
QString g_root;
}

QString testsupport::testRoot() { return g_root; }

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zarvo-wintest-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  g_root = QString::fromLocal8Bit(tmpl);
  for (const char* sub : {"config", "data", "tmp", "home"})
    QDir(g_root).mkpath(QString::fromLatin1(sub));
  setenv("XDG_CONFIG_HOME", (g_root + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").toLocal8Bit().constData(), 1);
  setenv("TMPDIR", (g_root + "/tmp").toLocal8Bit().constData(), 1);
  setenv("HOME", (g_root + "/home").toLocal8Bit().constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-test-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  AppPrefs::setSecretStore(std::make_unique<wintest::MemoryStore>());
  int rc = RUN_ALL_TESTS();
  QDir(g_root).removeRecursively();
  return rc;
}
