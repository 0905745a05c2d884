// Shared pieces of the model tests: each test process runs a QGuiApplication on the offscreen
// platform (its clipboard works in-process) with private XDG, HOME and temporary directories, a
// private session bus with a notification service that records what it is shown, a launch port
// of its own ("--port" on the command line), and WebRTC on loopback only with the host's test
// picture.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "prefs/secret_store.h"
#include "test_support.h"

namespace modeltest {

// "--pwd" on this process's command line.
inline constexpr char kLaunchPwd[] = "launch-secret";

// The launch port given to this process ("--port N").
quint16 launchPort();
// HOME of this process; received files land in its "Downloads".
QString home();

// "app|summary|body" of every notification shown so far.
QStringList notifications();
void clearNotifications();

// The credential store of the test processes: memory only.
class MemoryStore : public SecretStore {
 public:
  ReadResult read(const QString& key) override;
  bool write(const QString& key, const QString& value) override;

 private:
  std::mutex m_;
  QVariantMap values_;
};

// The real zarvo-server as a child process on a free loopback port with its own data directory.
class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();
  bool available() const;  // built and listening
  QString url() const;     // ws://127.0.0.1:<port>
  // A fresh invitation code (the operator command against the same database).
  QString invite() const;

 private:
  QString dir_;
  QProcess proc_;
  quint16 port_ = 0;
};

// Standard output of this process redirected into a file until finish() or the end of the
// object. Test failures print to standard output too: finish before checking.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  // What was written so far (the capture goes on).
  QString text() const;
  // Ends the capture; lines() then reads what it got.
  void finish();
  // Lines that start with `prefix`.
  QStringList lines(const QString& prefix) const;

 private:
  QString path_;
  int saved_ = -1;
};

// Texts from a core MessageCallback (raw host or controller).
struct CoreMessages {
  mutable std::mutex m;
  std::vector<std::string> texts;
  static void cb(void* ctx, const char* text);
  std::vector<std::string> get() const;
  int count(const std::string& text) const;
};

}  // namespace modeltest

// The freedesktop notification service on the private bus.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList seen;
 public slots:
  uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
              const QStringList&, const QVariantMap&, int);
};
