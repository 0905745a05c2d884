// Self-update against the real zarvo-server: releases made with `zarvo-server keygen` and
// `zarvo-server release`, served from its releases directory. The package URL names a
// public-looking host (the address rule refuses loopback ones); the server itself is this
// process's HTTP proxy, so every byte stays on loopback.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QProcess>
#include <QTemporaryDir>

#include "release_fixture.h"
#include "support/self_update.h"
#include "support/updater.h"
#include "test_support.h"

namespace {

using namespace testsupport;

QString server_bin() { return QStringLiteral(ZARVO_SERVER_BIN); }

// Runs a zarvo-server command to its end; returns its standard output.
QByteArray run_command(const QStringList& args, int* status = nullptr) {
  // Blocks this thread for up to 20 s without running an event loop, which is enough for commands
  // that need nothing from the test. A timeout is a non-fatal failure, so callers that depend on
  // the result pass `status` and assert on it.
  QProcess p;
  p.start(server_bin(), args);
  EXPECT_TRUE(p.waitForFinished(20000)) << args.join(' ').toStdString();
  if (status) *status = p.exitCode();
  return p.readAllStandardOutput();
}

// Each test gets its own key pair, releases directory and server process. The members are public
// because the spoil functions in the case table reach them through an `UpdateFromServer&`, which
// protected access would not allow from a derived test class.
class UpdateFromServer : public testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    releases = dir.filePath("releases");
    QDir().mkpath(releases);
    int status = -1;
    const QByteArray pk = run_command({"keygen", "--out", dir.filePath("release.key")}, &status);
    ASSERT_EQ(status, 0);
    // keygen prints the public key as base64 text, so the line end is trimmed before decoding. The
    // secret half stays in release.key, where `publish` uses it.
    releaseKey = QByteArray::fromBase64(pk.trimmed());
    Updater::setTrustedKeyForTesting(releaseKey);

    const QString portFile = dir.filePath("port");
    // Port 0 lets the system pick a free port, and the port file is how the chosen number gets
    // back here.
    server.start(server_bin(), {"serve", "--listen", "127.0.0.1", "--port", "0", "--db",
                                dir.filePath("s.db"), "--logs", dir.filePath("logs"), "--releases",
                                releases, "--port-file", portFile, "--quiet"});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(waitUntil(
        [&] {
          // The file may not exist yet, or may still be empty. `toInt` gives 0 for empty text, so
          // polling goes on until a real port number can be read.
          QFile f(portFile);
          if (!f.open(QIODevice::ReadOnly)) return false;
          port = f.readAll().trimmed().toInt();
          return port > 0;
        },
        20000));
    // Must come after the wait, since it needs the port. Requests for dl.zarvo.test then go to the
    // local server instead of a name lookup.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", port));
  }
  void TearDown() override {
    // The proxy setting is process-wide. Left in place, it would send later tests to a port that
    // no longer answers.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    server.terminate();
    if (!server.waitForFinished(5000)) server.kill();
  }

  // Publishes `package` as version 99.2.0 with the release command.
  void publish(const QByteArray& package, const QString& name = "zarvo-99.2.0.zip") {
    const QString path = dir.filePath(name);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(package);
    // Closing flushes the package to disk before another process reads and signs it.
    f.close();
    int status = -1;
    run_command(
        {"release", "--key", dir.filePath("release.key"), "--package", path, "--version", "99.2.0",
         "--notes", "test", "--releases", releases, "--base-url", "http://dl.zarvo.test"},
        &status);
    ASSERT_EQ(status, 0);
  }

  // Runs the command-line update to its exit; returns the printed lines.
  QStringList run() {
    // The hooks only record their arguments, so the test process outlives the update's exit and no
    // installer starts.
    SelfUpdate::Hooks hooks;
    hooks.exit = [this](int s) { exitStatus = s; };
    hooks.install = [this](const QString& b) { installed = b; };
    testing::internal::CaptureStdout();
    SelfUpdate::run(QStringLiteral("ws://127.0.0.1:%1").arg(port), hooks);
    // `exitStatus` must be empty on entry, or this wait ends at once with the previous run's
    // result.
    EXPECT_TRUE(waitUntil([&] { return exitStatus.has_value(); }, 30000));
    return QString::fromStdString(testing::internal::GetCapturedStdout())
        .split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir;
  QByteArray releaseKey;
  QString releases;
  QProcess server;
  int port = 0;
  // Empty means the hook was not called, which differs from an exit with status 0.
  std::optional<int> exitStatus;
  std::optional<QString> installed;
};

TEST_F(UpdateFromServer, SignedReleaseIsDownloadedVerifiedAndInstalled) {
  publish(goodZip());
  const QStringList lines = run();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), "[更新] 安装完成，重启中…") << lines.join('|').toStdString();
  EXPECT_EQ(exitStatus, 0);
  ASSERT_TRUE(installed.has_value());
  QFile exe(*installed + "/Contents/MacOS/zarvo");
  ASSERT_TRUE(exe.open(QIODevice::ReadOnly));
  EXPECT_EQ(exe.readAll(), kExe);
}

TEST_F(UpdateFromServer, TamperedOrUnsignedReleasesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(UpdateFromServer&)> spoil;
    QString lastLine;
    int status;
  };
  // Edits fields of the published descriptor and leaves the rest, including the old signature, as
  // released.
  auto rewriteDescriptor = [](UpdateFromServer& t, const std::function<void(QJsonObject&)>& f) {
    QFile d(t.releases + "/latest.json");
    ASSERT_TRUE(d.open(QIODevice::ReadOnly));
    QJsonObject o = QJsonDocument::fromJson(d.readAll()).object();
    d.close();
    f(o);
    ASSERT_TRUE(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
    d.write(QJsonDocument(o).toJson());
  };
  const Case cases[] = {
      {"package_replaced_after_release",
       [](UpdateFromServer& t) {
         // The descriptor still holds the digest of the good package, so the run ends at the
         // checksum.
         QFile p(t.releases + "/zarvo-99.2.0.zip");
         ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
         p.write(makeZip({{"zar_vo.app/Contents/MacOS/zarvo", "#!/bin/sh\necho evil\n", 0755}}));
       },
       "[更新] 校验和不匹配", 1},
      {"package_and_digest_replaced",
       [&](UpdateFromServer& t) {
         const QByteArray evil =
             makeZip({{"zar_vo.app/Contents/MacOS/zarvo", "#!/bin/sh\necho evil\n", 0755}});
         QFile p(t.releases + "/zarvo-99.2.0.zip");
         ASSERT_TRUE(p.open(QIODevice::WriteOnly | QIODevice::Truncate));
         p.write(evil);
         p.close();
         // With a matching digest the checksum passes, leaving the signature, which covers the
         // digest, to refuse the package.
         rewriteDescriptor(t, [&](QJsonObject& o) { o["sha256"] = Updater::sha256(evil); });
       },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1},
      {"old_release_relabelled_as_newer",
       [&](UpdateFromServer& t) {
         // Package and digest still match, but the signed text says version=99.2.0, so claiming
         // 99.9.0 breaks the signature.
         rewriteDescriptor(t, [](QJsonObject& o) { o["version"] = "99.9.0"; });
       },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1},
      {"signature_removed",
       [&](UpdateFromServer& t) { rewriteDescriptor(t, [](QJsonObject& o) { o.remove("sig"); }); },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1},
      {"signed_with_another_key",
       [](UpdateFromServer&) { Updater::setTrustedKeyForTesting(Keys().publicKey()); },
       "[更新] 失败: 安装包签名无效，已放弃安装", 1},
      {"no_release_published",
       [](UpdateFromServer& t) { QFile::remove(t.releases + "/latest.json"); },
       "[更新] 无可用更新（服务器上还没有发版信息）", 0},
      {"package_missing",
       [](UpdateFromServer& t) { QFile::remove(t.releases + "/zarvo-99.2.0.zip"); },
       "[更新] 校验和不匹配", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One case swaps the trusted key and others alter or delete released files. Restoring the key
    // and publishing again before each spoil keeps the cases independent of their order.
    Updater::setTrustedKeyForTesting(releaseKey);
    publish(goodZip());
    c.spoil(*this);
    exitStatus.reset();
    installed.reset();
    const QStringList lines = run();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), c.lastLine) << lines.join('|').toStdString();
    EXPECT_EQ(exitStatus, c.status);
    EXPECT_FALSE(installed.has_value());
  }
}

}  // namespace
