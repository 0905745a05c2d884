// The installer script run for real against bundles in a temporary directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "support/updater.h"
#include "test_support.h"

namespace {

void writeExecutable(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  f.close();
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The new bundle's program records that it ran, then lives for a while under a process name of
// this test only (a link to sleep), so that the script's process checks see it and nothing else.
// It ends by itself after 4 s.
class Installer : public testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::testRoot() + "/installer";
    QDir(root).removeRecursively();
    procName = QString("zvt%1").arg(getpid() % 1000000);
    QDir().mkpath(root + "/bin");
    ASSERT_TRUE(QFile::link("/bin/sleep", root + "/bin/" + procName));
    plan.oldBundle = root + "/Applications/Old Name's.app";  // another name, and a quote
    plan.newBundle = root + "/work/unzip/zar_vo.app";
    plan.logPath = root + "/install.log";
    plan.processName = procName;
    writeExecutable(plan.oldBundle + "/Contents/MacOS/zarvo", "#!/bin/sh\nexit 0\n");
    writeExecutable(plan.newBundle + "/Contents/MacOS/zarvo",
                    "#!/bin/sh\necho ran >> '" + (root + "/ran.txt").toUtf8() + "'\nexec '" +
                        (root + "/bin/" + procName).toUtf8() + "' 4\n");
  }
  // Runs the script with /bin/sh (no zsh here) to its end.
  void runScript() {
    const QString script = root + "/install.sh";
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Updater::installerScript(plan).toUtf8());
    f.close();
    QProcess p;
    p.start("/bin/sh", {script});
    ASSERT_TRUE(p.waitForFinished(40000));
    EXPECT_EQ(p.exitCode(), 0);
  }
  QString root, procName;
  Updater::InstallerPlan plan;
};

TEST_F(Installer, SwapsBundleStartsItAndCleansUp) {
  runScript();
  const QString log = QString::fromUtf8(readAll(plan.logPath));
  EXPECT_TRUE(log.contains("] 安装开始 new=" + plan.newBundle + " dst=" + plan.oldBundle))
      << log.toStdString();
  EXPECT_TRUE(log.startsWith("==== ["));
  EXPECT_FALSE(log.contains("等待退出超时"));
  EXPECT_TRUE(log.contains("已直接拉起新实例\n")) << log.toStdString();
  EXPECT_FALSE(log.contains("失败"));
  EXPECT_TRUE(log.trimmed().endsWith("] 安装结束"));
  EXPECT_FALSE(QFileInfo::exists(plan.oldBundle));
  EXPECT_TRUE(QFileInfo(root + "/Applications/zar_vo.app/Contents/MacOS/zarvo").isExecutable());
  EXPECT_FALSE(QFileInfo::exists(root + "/work/unzip"));  // the folder that held the new bundle
  EXPECT_TRUE(QFileInfo::exists(root + "/work"));
  EXPECT_EQ(readAll(root + "/ran.txt"), "ran\n");
}

TEST_F(Installer, SameNameIsReplacedInPlace) {
  QDir(plan.oldBundle).removeRecursively();
  plan.oldBundle = root + "/Applications/zar_vo.app";
  writeExecutable(plan.oldBundle + "/Contents/MacOS/zarvo", "#!/bin/sh\nexit 0\n");
  writeExecutable(plan.oldBundle + "/Contents/old-only.txt", "old");
  runScript();
  const QString log = QString::fromUtf8(readAll(plan.logPath));
  EXPECT_FALSE(log.contains("失败")) << log.toStdString();
  EXPECT_FALSE(QFileInfo::exists(plan.oldBundle + "/Contents/old-only.txt"));  // the new bundle
  EXPECT_EQ(readAll(root + "/ran.txt"), "ran\n");
  // Nothing is left beside it: no staged copy, no backup.
  EXPECT_EQ(QDir(root + "/Applications")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{"zar_vo.app"});
}

// When the new bundle cannot take its place, the old application stays whole where it was and is
// the one started again.
TEST_F(Installer, FailedPlacementKeepsTheOldApplication) {
  // Someone else's folder under the target name: the swap must not move into it or replace it.
  writeExecutable(root + "/Applications/zar_vo.app/foreign.txt", "keep");
  writeExecutable(plan.oldBundle + "/Contents/MacOS/zarvo",
                  "#!/bin/sh\necho old >> '" + (root + "/ran.txt").toUtf8() + "'\n");
  runScript();
  const QString log = QString::fromUtf8(readAll(plan.logPath));
  EXPECT_TRUE(log.contains("mv 失败\n")) << log.toStdString();
  EXPECT_TRUE(QFileInfo(plan.oldBundle + "/Contents/MacOS/zarvo").isExecutable());
  EXPECT_EQ(readAll(root + "/Applications/zar_vo.app/foreign.txt"), "keep");
  EXPECT_EQ(QDir(root + "/Applications")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            (QStringList{"Old Name's.app", "zar_vo.app"}));
  EXPECT_TRUE(
      testsupport::waitUntil([&] { return readAll(root + "/ran.txt").startsWith("old"); }, 5000));
  EXPECT_TRUE(log.trimmed().endsWith("] 安装结束"));
}

TEST_F(Installer, WaitsForTheRunningAppThenGoesOn) {
  QProcess old;  // an instance that does not quit in time
  old.start(root + "/bin/" + procName, {"30"});
  ASSERT_TRUE(old.waitForStarted());
  QElapsedTimer t;
  t.start();
  runScript();
  old.kill();
  old.waitForFinished();
  EXPECT_GE(t.elapsed(), 10000);
  const QString log = QString::fromUtf8(readAll(plan.logPath));
  EXPECT_TRUE(log.contains("等待退出超时，强制继续\n")) << log.toStdString();
  EXPECT_TRUE(QFileInfo(root + "/Applications/zar_vo.app/Contents/MacOS/zarvo").isExecutable());
  EXPECT_TRUE(log.trimmed().endsWith("] 安装结束"));
}

TEST(InstallerScript, QuotesPathsAndFallsBackToADetachedStart) {
  Updater::InstallerPlan plan;
  plan.newBundle = "/tmp/w/unzip/zar_vo.app";
  plan.oldBundle = "/opt/it's here/zar_vo.app";
  const QString s = Updater::installerScript(plan);
  EXPECT_TRUE(s.contains("elif ! mv -f '/opt/it'\\''s here/zar_vo.app' \"$backup\"; then"));
  EXPECT_TRUE(s.contains("exec >>'/tmp/zarvo-install.log' 2>&1"));
  EXPECT_TRUE(s.contains("pgrep -x 'zarvo'"));
  EXPECT_TRUE(s.contains("直接拉起失败，回退 open"));
  EXPECT_TRUE(s.contains("rm -rf '/tmp/w/unzip'\n"));
}

}  // namespace
