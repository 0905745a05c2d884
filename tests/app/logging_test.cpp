// Logging across starts (a helper program run twice) and the crash hook's synchronous report.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "support/app_support.h"
#include "support/identity.h"
#include "test_support.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

class Logging : public testing::Test {
 protected:
  void SetUp() override {
    dataHome = testsupport::testRoot() + "/helper-data";
    QDir(dataHome).removeRecursively();
    logDir = dataHome + "/zar_vo";
  }
  // Runs the helper to its end while this thread serves HTTP. Returns the finished process.
  std::unique_ptr<QProcess> runHelper(const QStringList& args) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dataHome);
    p->setProcessEnvironment(env);
    p->start(ZARVO_LOG_HELPER, args);
    EXPECT_TRUE(p->waitForStarted(5000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return p->state() == QProcess::NotRunning; }, 20000));
    return p;
  }
  QByteArray read(const QString& name) {
    QFile f(logDir + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  QString dataHome, logDir;
};

TEST_F(Logging, TwoStartsKeepExactlyThePreviousRun) {
  auto p1 = runHelper({"log", "first"});
  EXPECT_EQ(p1->exitCode(), 0);
  EXPECT_TRUE(p1->readAllStandardOutput().isEmpty());  // everything went to the file
  const QByteArray first = read("session.log");
  const QByteArray supportLine =
      "[support] 日志重定向完成 -> " + QFile::encodeName(logDir) + "/session.log\n";
  EXPECT_TRUE(first.startsWith(supportLine)) << first.toStdString();
  EXPECT_TRUE(first.contains("out-line first\n"));
  EXPECT_TRUE(first.contains("err-line first\n"));
  EXPECT_FALSE(QFile::exists(logDir + "/previous.log"));
  EXPECT_TRUE(QRegularExpression("^start@\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\\n$")
                  .match(QString::fromUtf8(read("started.marker")))
                  .hasMatch())
      << read("started.marker").toStdString();

  auto p2 = runHelper({"log", "second"});
  EXPECT_EQ(read("previous.log"), first);
  const QByteArray second = read("session.log");
  EXPECT_TRUE(second.startsWith(supportLine));
  EXPECT_TRUE(second.contains("out-line second"));
  EXPECT_FALSE(second.contains("first"));
}

TEST_F(Logging, UnwritableLogDirDoesNotStopTheStart) {
  QDir().mkpath(dataHome);
  QFile blocker(logDir);  // a file where the directory should be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto p = runHelper({"log", "x"});
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 0);
  const QByteArray out = p->readAllStandardOutput();
  EXPECT_TRUE(out.startsWith("[support] 日志重定向完成 -> ")) << out.toStdString();
  EXPECT_TRUE(out.contains("out-line x"));
}

TEST_F(Logging, UncaughtExceptionIsReportedBeforeTheProcessDies) {
  struct {
    const char* mode;
    QByteArray line;
  } cases[] = {
      {"throw", "std::runtime_error: boom\n"},
      {"throw-empty", "std::runtime_error: -\n"},
      {"throw-int", "int: -\n"},
      {"throw-in-thread", "std::runtime_error: boom\n"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([](const HttpRequest&) { return HttpResponse{200, "ok"}; });
    auto p = runHelper({c.mode, "c", server.wsUrl()});
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit) << c.mode;
    ASSERT_EQ(server.requests().size(), 1) << c.mode;
    const HttpRequest r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path(), "/logs/upload?v=" + Updater::appVersion().toUtf8());
    const QList<QByteArray> lines = r.body.split('\n');
    ASSERT_GE(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith("host=")) << r.body.toStdString();
    EXPECT_EQ(lines[1], "===== 未捕获异常 =====");
    EXPECT_EQ(lines[2] + "\n", c.line);
    EXPECT_TRUE(r.body.contains("fail("))
        << "backtrace names the throwing function: " << r.body.toStdString();
    EXPECT_FALSE(r.body.endsWith('\n'));
    EXPECT_FALSE(read("session.log").contains("未捕获异常"));
  }
}

TEST_F(Logging, CrashUploadIsBoundedWhenTheServerIsSilent) {
  FakeHttpServer server([](const HttpRequest&) {
    HttpResponse r;
    r.silent = true;
    return r;
  });
  QElapsedTimer t;
  t.start();
  auto p = runHelper({"throw", "c", server.wsUrl()});
  EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
  EXPECT_EQ(server.requests().size(), 1);
  EXPECT_LT(t.elapsed(), 8000);
}

TEST(CrashReport, Format) {
  EXPECT_EQ(AppSupport::crashReport("E", "why", {"a", "b"}),
            "===== 未捕获异常 =====\nE: why\na\nb");
  EXPECT_EQ(AppSupport::crashReport("int", "", {}), "===== 未捕获异常 =====\nint: -\n");
}

}  // namespace
