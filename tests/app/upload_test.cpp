// Diagnostic upload through curl against a loopback endpoint, and the synchronous crash upload.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <atomic>
#include <thread>

#include "prefs/app_prefs.h"
#include "support/app_support.h"
#include "support/identity.h"
#include "support/uploader.h"
#include "test_support.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QString runAsync() {
  std::optional<QString> result;
  Uploader::uploadAsync([&](const QString& text) { result = text; });
  EXPECT_TRUE(testsupport::waitUntil([&] { return result.has_value(); }, 40000));
  return result.value_or("<no result>");
}

QStringList leftoverUploadFiles() {
  return QDir(QDir::tempPath()).entryList({"zarvo-log-upload-*"}, QDir::Files);
}

// First in the file: it needs the process-wide address untouched.
TEST(UploadUrl, DefaultThenSecureServer) {
  // Before any share or connect the upload goes to the default server.
  EXPECT_EQ(Uploader::serverURL(), AppPrefs::defaultServerUrl());
  EXPECT_EQ(Uploader::uploadURL(), ServerUrls::httpBase(AppPrefs::defaultServerUrl()) +
                                       "/logs/upload?v=" + Updater::appVersion());
  Uploader::setServerURL("wss://relay.example.org:9443");
  EXPECT_EQ(Uploader::uploadURL(),
            "https://relay.example.org:9443/logs/upload?v=" + Updater::appVersion());
}

class Upload : public testing::Test {
 protected:
  void SetUp() override {
    logDir = AppSupport::logDir();
    QFile::remove(logDir + "/previous.log");
    QFile::remove(logDir + "/session.log");
  }
  QString logDir;
};

TEST_F(Upload, ResultTextsByServerAnswer) {
  struct {
    int status;  // 0: nothing listens
    QString want;
    int attempts;
  } cases[] = {
      {200, "日志已上传，服务端可直接查看", 1},
      {404, "上传失败: curl 退出码 22 ", 2},
      {500, "上传失败: curl 退出码 22 ", 2},
      {0, "上传失败: curl 退出码 7 ", 0},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&) { return HttpResponse{c.status, "x"}; });
    QString url = server.wsUrl();
    if (c.status == 0) {
      QTcpServer probe;  // a port that was free a moment ago and has nobody listening
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
      url = QString("ws://127.0.0.1:%1").arg(probe.serverPort());
    }
    Uploader::setServerURL(url);
    EXPECT_EQ(runAsync(), c.want) << c.status;
    EXPECT_EQ(server.requests().size(), c.attempts) << c.status;
  }
  EXPECT_TRUE(leftoverUploadFiles().isEmpty()) << leftoverUploadFiles().join(",").toStdString();
}

TEST_F(Upload, BodyCarriesHeadersPreviousTailAndSession) {
  // 1000 ASCII characters, then 8000 CJK characters: the tail is exactly the CJK part.
  QByteArray previous = QByteArray(1000, 'p') + QString(8000, QChar(0x754C)).toUtf8();
  writeFile(logDir + "/previous.log", previous);
  writeFile(logDir + "/session.log", "line one\nline two\n");
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, ""}; });
  Uploader::setServerURL(server.wsUrl());
  EXPECT_EQ(runAsync(), "日志已上传，服务端可直接查看");
  ASSERT_EQ(server.requests().size(), 1);
  const HttpRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path(), "/logs/upload?v=" + Updater::appVersion().toUtf8());
  const QString body = QString::fromUtf8(r.body);
  const QStringList lines = body.split('\n');
  ASSERT_GE(lines.size(), 6);
  for (int i : {0, 1}) {
    EXPECT_TRUE(lines[i].startsWith("host=")) << lines[i].toStdString();
    EXPECT_TRUE(lines[i].contains(" ver=" + Updater::appVersion() + " time="));
    EXPECT_TRUE(lines[i].endsWith(" +0000"));
  }
  EXPECT_EQ(lines[2], "===== 上次会话（尾部）=====");
  EXPECT_EQ(lines[3], QString(8000, QChar(0x754C)));
  EXPECT_EQ(lines[4], "===== 本次会话 =====");
  EXPECT_TRUE(body.endsWith("===== 本次会话 =====\nline one\nline two\n"));
}

TEST_F(Upload, MissingOrUnreadableLogs) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, ""}; });
  Uploader::setServerURL(server.wsUrl());
  // No files at all: no previous section, the current one still there (empty).
  EXPECT_EQ(runAsync(), "日志已上传，服务端可直接查看");
  // A previous log that is not UTF-8 counts as unreadable; the session log is cut to its tail.
  writeFile(logDir + "/previous.log", QByteArray("ok\xff\xfe", 4));
  writeFile(logDir + "/session.log", QByteArray(200100, 's'));
  EXPECT_EQ(runAsync(), "日志已上传，服务端可直接查看");
  ASSERT_EQ(server.requests().size(), 2);
  for (const HttpRequest& r : server.requests()) {
    EXPECT_FALSE(r.body.contains("上次会话")) << r.body.left(300).toStdString();
  }
  EXPECT_TRUE(server.requests()[0].body.endsWith("===== 本次会话 =====\n"));
  EXPECT_TRUE(
      server.requests()[1].body.endsWith("===== 本次会话 =====\n" + QByteArray(200000, 's')));
}

TEST_F(Upload, ToolThatCannotStart) {
  Uploader::setToolPathForTesting("/nonexistent/curl");
  const QString got = runAsync();
  Uploader::setToolPathForTesting("/usr/bin/curl");
  EXPECT_TRUE(got.startsWith("上传失败: curl 无法启动: ")) << got.toStdString();
  EXPECT_GT(got.size(), QString("上传失败: curl 无法启动: ").size());
  EXPECT_TRUE(leftoverUploadFiles().isEmpty());
}

TEST(UploadSync, PostsHeaderAndTextAndIsBounded) {
  FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, ""}; });
  Uploader::setServerURL(server.wsUrl());
  // The server lives on this thread, so the blocking call runs on another one.
  std::atomic<bool> done{false};
  std::thread t([&] {
    Uploader::uploadSync("report\nline");
    done = true;
  });
  EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, 10000));
  t.join();
  ASSERT_EQ(server.requests().size(), 1);
  const QByteArray body = server.requests()[0].body;
  EXPECT_TRUE(body.startsWith("host="));
  EXPECT_TRUE(body.endsWith("\nreport\nline"));

  FakeHttpServer silent([](const HttpRequest&) {
    HttpResponse r;
    r.silent = true;
    return r;
  });
  Uploader::setServerURL(silent.wsUrl());
  done = false;
  QElapsedTimer timer;
  timer.start();
  std::thread t2([&] {
    Uploader::uploadSync("x");
    done = true;
  });
  EXPECT_TRUE(testsupport::waitUntil([&] { return done.load(); }, 10000));
  t2.join();
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(silent.requests().size(), 1);
}

}  // namespace
