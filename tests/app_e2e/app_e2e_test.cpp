// The whole application end to end on the test display: zarvo-server on loopback, one application
// sharing the test picture and one connecting to it by device ID with a file to send (both the
// test build, zarvo_test_app, whose drivers hand over the host's credentials and the input event).
// Checks the controller's frame rate, an input event carried out on the host's display, and the
// file in the host's Downloads. Every wait is bounded; every child is ended on every path.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

namespace zarvo::itest {
bool pointer_on_display(int& x, int& y, int& width, int& height);
}

namespace {

// A child process that is ended when it goes out of scope.
class Child {
 public:
  Child(const QString& program, const QStringList& args, const QProcessEnvironment& env,
        const QString& logFile) {
    p_.setProgram(program);
    p_.setArguments(args);
    p_.setProcessEnvironment(env);
    p_.setStandardOutputFile(logFile);
    p_.setStandardErrorFile(logFile, QIODevice::Append);
    p_.start();
  }
  ~Child() {
    if (p_.state() == QProcess::NotRunning) return;
    p_.terminate();
    if (!p_.waitForFinished(5000)) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  bool started() { return p_.waitForStarted(5000); }
  bool running() const { return p_.state() == QProcess::Running; }

 private:
  QProcess p_;
};

bool waitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(100);
  }
  return true;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The highest "[UI] fps=N" figure in a log.
int bestFps(const QString& log) {
  static const QRegularExpression re(QStringLiteral("\\[UI\\] fps=(\\d+)"));
  int best = -1;
  for (auto it = re.globalMatch(QString::fromUtf8(readAll(log))); it.hasNext();)
    best = std::max(best, it.next().captured(1).toInt());
  return best;
}

// Private home and XDG directories for one application process.
QProcessEnvironment appEnv(const QString& root) {
  for (const char* sub : {"home", "config", "data", "cache", "runtime"})
    QDir(root).mkpath(QString::fromLatin1(sub));
  QFile::setPermissions(root + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", root + "/home");
  env.insert("XDG_CONFIG_HOME", root + "/config");
  env.insert("XDG_DATA_HOME", root + "/data");
  env.insert("XDG_CACHE_HOME", root + "/cache");
  env.insert("XDG_RUNTIME_DIR", root + "/runtime");
  // No session bus: nothing reaches the developer's credential store or notifications.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarvo-e2e-bus");
  env.insert("ZARVO_LOOPBACK_ONLY", "1");
  env.insert("ZARVO_NO_TURN", "1");
  env.insert("ZARVO_SW_ENC", "1");
  env.remove("ZARVO_SCREENSHOT_DIR");
  return env;
}

QString sessionLog(const QString& root) { return root + "/data/zar_vo/session.log"; }

TEST(AppEndToEnd, ShareConnectStreamInputAndFile) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X display";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString root = tmp.path();

  QDir(root).mkpath("server");
  QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
  Child server(QStringLiteral(ZARVO_SERVER_BIN),
               {"serve", "--listen", "127.0.0.1", "--port", "0", "--port-file",
                root + "/server/port", "--db", root + "/server/server.db", "--releases",
                root + "/server/releases", "--logs", root + "/server/logs"},
               serverEnv, root + "/server/server.log");
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(waitFor([&] { return !readAll(root + "/server/port").trimmed().isEmpty(); }, 15000))
      << readAll(root + "/server/server.log").toStdString();
  const QString url = QStringLiteral("ws://127.0.0.1:") +
                      QString::fromUtf8(readAll(root + "/server/port").trimmed());

  // The host: the test picture, and its ID and password in a private file.
  const QString hostRoot = root + "/host";
  QProcessEnvironment hostEnv = appEnv(hostRoot);
  hostEnv.insert("ZARVO_TEST_PATTERN", "1");
  hostEnv.insert("ZARVO_TEST_CREDENTIALS_FILE", hostRoot + "/credentials");
  Child host(QStringLiteral(ZARVO_TEST_APP_BIN), {"--share", "--server", url}, hostEnv,
             hostRoot + "/stdout.log");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(waitFor([&] { return !readAll(hostRoot + "/credentials").isEmpty(); }, 30000))
      << readAll(sessionLog(hostRoot)).toStdString();
  const QStringList creds =
      QString::fromUtf8(readAll(hostRoot + "/credentials")).trimmed().split(QLatin1Char(' '));
  ASSERT_EQ(creds.size(), 2);
  // The host's log names its device ID.
  EXPECT_TRUE(readAll(sessionLog(hostRoot)).contains(creds[0].toUtf8()));

  // The controller: connects by ID, sends one pointer move, then the file after 6 s.
  const QString ctlRoot = root + "/ctl";
  QProcessEnvironment ctlEnv = appEnv(ctlRoot);
  ctlEnv.insert("ZARVO_TEST_SEND_EVENT", R"({"t":"m","x":0.25,"y":0.75,"a":"move","b":0})");
  QByteArray payload(300 * 1000 + 17, '\0');
  for (char& c : payload) c = static_cast<char>(QRandomGenerator::global()->generate());
  const QString file = root + "/payload-端到端.bin";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(payload);
  }
  int x0 = 0, y0 = 0, w = 0, h = 0;
  ASSERT_TRUE(zarvo::itest::pointer_on_display(x0, y0, w, h));
  Child controller(
      QStringLiteral(ZARVO_TEST_APP_BIN),
      {"--connect-id", creds[0], "--pwd", creds[1], "--server", url, "--sendfile", file}, ctlEnv,
      ctlRoot + "/stdout.log");
  ASSERT_TRUE(controller.started());

  const bool smooth =
      waitFor([&] { return bestFps(sessionLog(ctlRoot)) > ZARVO_E2E_MIN_FPS; }, 60000);
  EXPECT_TRUE(smooth) << "best fps " << bestFps(sessionLog(ctlRoot)) << "\n"
                      << readAll(sessionLog(ctlRoot)).right(3000).toStdString();

  const int wantX = static_cast<int>(0.25 * w), wantY = static_cast<int>(0.75 * h);
  int x = x0, y = y0;
  const bool moved = waitFor(
      [&] {
        zarvo::itest::pointer_on_display(x, y, w, h);
        return std::abs(x - wantX) <= 2 && std::abs(y - wantY) <= 2;
      },
      30000);
  EXPECT_TRUE(moved) << "pointer at " << x << "," << y << ", expected near " << wantX << ","
                     << wantY;

  // The host names a received file "zarvo-" + its name in its Downloads.
  const QString arrived = hostRoot + "/home/Downloads/zarvo-payload-端到端.bin";
  const bool received = waitFor([&] { return readAll(arrived).size() == payload.size(); }, 45000);
  EXPECT_TRUE(received) << readAll(sessionLog(hostRoot)).right(3000).toStdString() << "\n"
                        << readAll(sessionLog(ctlRoot)).right(1500).toStdString();
  if (received) {
    EXPECT_EQ(readAll(arrived), payload);
  }
  EXPECT_TRUE(host.running());
  EXPECT_TRUE(controller.running());
}

// "--update" from a plain executable (not inside a bundle), with no display at all: the reason in
// the log after the logging line, status 1, no window and no abort.
TEST(AppEndToEnd, UpdateOutsideABundleNeedsNoDisplayAndEndsWithStatusOne) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QProcessEnvironment env = appEnv(tmp.path());
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZARVO_APP_BIN), {"--update", "--server", "ws://127.0.0.1:1"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const QList<QByteArray> lines = readAll(sessionLog(tmp.path())).split('\n');
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("[support] 日志重定向完成 -> ")) << lines[0].toStdString();
  EXPECT_TRUE(lines.contains("[更新] --update 需要 .app 形式运行（当前是裸二进制）"))
      << readAll(sessionLog(tmp.path())).toStdString();
}

// The windowed application without a display: a line in the log and status 1 instead of Qt's
// abort.
TEST(AppEndToEnd, NoDisplayEndsWithALineAndStatusOne) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  QProcessEnvironment env = appEnv(tmp.path());
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZARVO_APP_BIN), {"--share"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(readAll(sessionLog(tmp.path())).contains("[support] 没有可用的图形显示"));
}

}  // namespace
