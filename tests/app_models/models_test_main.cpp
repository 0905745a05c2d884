// Entry of the model tests (see models_test_support.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "common/free_port.h"
#include "models_test_support.h"
#include "prefs/app_prefs.h"
#include "zarvo.h"

namespace {
QString g_root;
quint16 g_launchPort = 0;
FakeNotifications* g_notifications = nullptr;
pid_t g_busPid = -1;

// A private session bus, started before the application so nothing can reach the real one.
QByteArray startBus() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  g_busPid = ::fork();
  if (g_busPid == 0) {
    ::dup2(fds[1], 1);
    const int devnull = ::open("/dev/null", O_WRONLY);  // its notes on fd limits are noise here
    if (devnull >= 0) ::dup2(devnull, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  QByteArray line;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.append(c);
  ::close(fds[0]);
  return line.trimmed();
}
}  // namespace

QString testsupport::testRoot() { return g_root; }

namespace modeltest {

quint16 launchPort() { return g_launchPort; }
QString home() { return g_root + QStringLiteral("/home"); }

QStringList notifications() { return g_notifications ? g_notifications->seen : QStringList(); }
void clearNotifications() {
  if (g_notifications) g_notifications->seen.clear();
}

}  // namespace modeltest

uint FakeNotifications::Notify(const QString& app, uint, const QString&, const QString& summary,
                               const QString& body, const QStringList&, const QVariantMap&, int) {
  seen << app + QLatin1Char('|') + summary + QLatin1Char('|') + body;
  return static_cast<uint>(seen.size());
}

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zarvo-modeltest-XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  g_root = QString::fromLocal8Bit(tmpl);
  for (const char* sub : {"config", "data", "tmp", "home"}) {
    QDir(g_root).mkpath(QString::fromLatin1(sub));
  }
  setenv("XDG_CONFIG_HOME", (g_root + "/config").toLocal8Bit().constData(), 1);
  setenv("XDG_DATA_HOME", (g_root + "/data").toLocal8Bit().constData(), 1);
  setenv("TMPDIR", (g_root + "/tmp").toLocal8Bit().constData(), 1);
  QDir(g_root).mkpath(QStringLiteral("runtime"));
  QFile::setPermissions(g_root + "/runtime",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("XDG_RUNTIME_DIR", (g_root + "/runtime").toLocal8Bit().constData(), 1);
  setenv("HOME", (g_root + "/home").toLocal8Bit().constData(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("ZARVO_LOOPBACK_ONLY", "1", 1);
  setenv("ZARVO_NO_TURN", "1", 1);
  setenv("ZARVO_STUN", "stun:127.0.0.1:3478", 1);  // nothing listens there: harmless
  setenv("ZARVO_TEST_PATTERN", "1", 1);
  setenv("ZARVO_SW_ENC", "1", 1);
  const QByteArray bus = startBus();
  setenv("DBUS_SESSION_BUS_ADDRESS",
         bus.isEmpty() ? "unix:path=/nonexistent/zarvo-test-bus" : bus.constData(), 1);

  testing::InitGoogleTest(&argc, argv);
  g_launchPort = zarvo::test::free_port();
  const std::string port = std::to_string(g_launchPort);
  std::vector<char*> args(argv, argv + argc);
  args.push_back(const_cast<char*>("--port"));
  args.push_back(const_cast<char*>(port.c_str()));
  // The direct password a controller falls back to when none is typed.
  args.push_back(const_cast<char*>("--pwd"));
  args.push_back(const_cast<char*>(modeltest::kLaunchPwd));
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  QGuiApplication app(n, args.data());
  AppPrefs::setSecretStore(std::make_unique<modeltest::MemoryStore>());

  FakeNotifications service;
  if (!bus.isEmpty()) {
    QDBusConnection conn =
        QDBusConnection::connectToBus(QString::fromUtf8(bus), QStringLiteral("models-notifd"));
    if (conn.isConnected() &&
        conn.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
        conn.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                            QDBusConnection::ExportAllSlots)) {
      g_notifications = &service;
    }
  }

  const int rc = RUN_ALL_TESTS();
  zvo_control_disconnect();
  zvo_share_set_msg_cb(nullptr, nullptr);
  zvo_share_stop();
  g_notifications = nullptr;
  QDBusConnection::disconnectFromBus(QStringLiteral("models-notifd"));
  if (g_busPid > 0) {
    ::kill(g_busPid, SIGTERM);
    ::waitpid(g_busPid, nullptr, 0);
  }
  QDir(g_root).removeRecursively();
  return rc;
}
