// Notifier.post against a notification service on a private session bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include "support/notifier.h"
#include "test_support.h"

class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList seen;
 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    seen << app + "|" + summary + "|" + body;
    return uint(seen.size());
  }
};

namespace {

TEST(Notifier, PostsToTheSessionNotificationService) {
  QProcess daemon;
  daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
  ASSERT_TRUE(daemon.waitForStarted(5000));
  ASSERT_TRUE(daemon.waitForReadyRead(5000));
  const QByteArray address = daemon.readLine().trimmed();
  ASSERT_FALSE(address.isEmpty());
  // Nothing in this process has used the session bus yet; point it at the private one.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

  FakeNotifications service;
  {
    QDBusConnection conn = QDBusConnection::connectToBus(QString::fromUtf8(address), "notifd");
    ASSERT_TRUE(conn.isConnected());
    ASSERT_TRUE(conn.registerService("org.freedesktop.Notifications"));
    ASSERT_TRUE(conn.registerObject("/org/freedesktop/Notifications", &service,
                                    QDBusConnection::ExportAllSlots));
  }
  Notifier::post("zar_vo 文件传输", "文件发送完成");
  EXPECT_TRUE(testsupport::waitUntil([&] { return !service.seen.isEmpty(); }, 5000));
  EXPECT_EQ(service.seen, QStringList{"zar_vo|zar_vo 文件传输|文件发送完成"});

  QDBusConnection::disconnectFromBus("notifd");
  daemon.kill();
  daemon.waitForFinished();
}

TEST(Notifier, NoSessionBusIsQuietAndDoesNotWait) {
  // qt_test_main points the session bus at a path that does not exist. The post neither waits
  // for a bus (D-Bus would give up only after 25 s) nor prints anything into the log.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  QElapsedTimer t;
  t.start();
  Notifier::post("t", "b");
  const qint64 took = t.elapsed();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(took, 5000);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace

#include "notifier_test.moc"
