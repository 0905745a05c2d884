// "--update" end to end: a program started from a bundle checks, downloads, verifies and
// extracts a signed release, starts the real installer script and exits; the script swaps the
// bundle and starts the new one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include "release_fixture.h"
#include "support/updater.h"
#include "test_support.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class UpdateEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::testRoot() + "/e2e";
    QDir(root).removeRecursively();
    oldBundle = root + "/apps/Old.app";
    QDir().mkpath(oldBundle + "/Contents/MacOS");
    ASSERT_TRUE(QFile::copy(ZARVO_LOG_HELPER, oldBundle + "/Contents/MacOS/zarvo"));
    marker = root + "/new-version-ran.txt";
    package = testsupport::makeZip(
        {{"zar_vo.app/Contents/MacOS/zarvo",
          "#!/bin/sh\necho ran >> '" + marker.toUtf8() + "'\nsleep 3\n", 0755}});
    server = std::make_unique<FakeHttpServer>([this](const HttpRequest& r) -> HttpResponse {
      if (r.path() == "/updates/latest.json") {
        return {200, QJsonDocument(descriptor).toJson()};
      }
      if (r.path() == "/r/zarvo.zip") return {200, package, "application/zip"};
      return {404, "{}"};
    });
    descriptor = QJsonObject{
        {"version", "99.0.0"}, {"url", "http://dl.zarvo.test/r/zarvo.zip"}, {"notes", ""}};
    keys.seal(descriptor, package);
  }

  // Runs the bundled program with "--update" while this thread serves the release.
  std::unique_ptr<QProcess> runUpdate() {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", root + "/data");
    env.insert("http_proxy", server->baseUrl());
    env.remove("no_proxy");
    env.remove("NO_PROXY");
    env.insert("ZARVO_TEST_UPDATE_PUBKEY", QString::fromLatin1(keys.publicKey().toBase64()));
    p->setProcessEnvironment(env);
    p->start(oldBundle + "/Contents/MacOS/zarvo",
             {"update", "x", "--update", "--server", server->wsUrl()});
    EXPECT_TRUE(p->waitForStarted(5000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return p->state() == QProcess::NotRunning; }, 20000));
    return p;
  }
  QString sessionLog() { return QString::fromUtf8(readAll(root + "/data/zar_vo/session.log")); }

  testsupport::Keys keys;
  QString root, oldBundle, marker;
  QByteArray package;
  QJsonObject descriptor;
  std::unique_ptr<FakeHttpServer> server;
};

TEST_F(UpdateEndToEnd, ReplacesTheBundleAndStartsTheNewVersion) {
  auto p = runUpdate();
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
  const QString log = sessionLog();
  EXPECT_TRUE(log.contains("[更新] 检查 " + server->wsUrl() + " …\n")) << log.toStdString();
  EXPECT_TRUE(log.contains("[更新] 下载 99.0.0 …\n"));
  EXPECT_TRUE(log.contains("[更新] 100%\n"));
  EXPECT_TRUE(log.endsWith("[更新] 安装完成，重启中…\n")) << log.toStdString();

  // The installer waits for the program to quit (up to about 10 s), then swaps and starts.
  const QString placed = root + "/apps/zar_vo.app/Contents/MacOS/zarvo";
  // The new version writes the marker after creating it: wait for the whole text.
  EXPECT_TRUE(testsupport::waitUntil([&] { return readAll(marker) == "ran\n"; }, 40000));
  EXPECT_FALSE(QFileInfo::exists(oldBundle));
  EXPECT_TRUE(QFileInfo(placed).isExecutable());
  EXPECT_EQ(readAll(marker), "ran\n");
  // Cleaned up: the folder the new bundle was unpacked into goes a second after the start check.
  const QStringList works = QDir(QDir::tempPath()).entryList({"zarvo-update-*"}, QDir::Dirs);
  ASSERT_EQ(works.size(), 1);  // this test runs first in its process
  EXPECT_TRUE(testsupport::waitUntil(
      [&] { return !QFileInfo::exists(QDir::tempPath() + "/" + works[0] + "/unzip"); }, 15000));
  EXPECT_EQ(QDir(QDir::tempPath()).entryList({"zarvo-install-*.sh"}, QDir::Files).size(), 1);
}

TEST_F(UpdateEndToEnd, TamperedPackageIsNotInstalled) {
  package =
      testsupport::makeZip({{"zar_vo.app/Contents/MacOS/zarvo", "#!/bin/sh\nrm -rf /\n", 0755}});
  descriptor["sha256"] = Updater::sha256(package);  // the digest alone proves nothing
  auto scripts = [] {
    return QDir(QDir::tempPath()).entryList({"zarvo-install-*.sh"}, QDir::Files).size();
  };
  const qsizetype scriptsBefore = scripts();
  auto p = runUpdate();
  EXPECT_EQ(p->exitCode(), 1);
  EXPECT_TRUE(sessionLog().endsWith("[更新] 失败: 安装包签名无效，已放弃安装\n"))
      << sessionLog().toStdString();
  EXPECT_TRUE(QFileInfo(oldBundle + "/Contents/MacOS/zarvo").isExecutable());
  EXPECT_FALSE(QFileInfo::exists(root + "/apps/zar_vo.app"));
  EXPECT_EQ(scripts(), scriptsBefore);  // no installer written
}

TEST_F(UpdateEndToEnd, BareBinaryRefuses) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", root + "/data");
  p.setProcessEnvironment(env);
  p.start(ZARVO_LOG_HELPER, {"update", "x", "--update"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(sessionLog().endsWith("[更新] --update 需要 .app 形式运行（当前是裸二进制）\n"));
}

}  // namespace
