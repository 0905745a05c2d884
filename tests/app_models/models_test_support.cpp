#include "models_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

namespace modeltest {

SecretStore::ReadResult MemoryStore::read(const QString& key) {
  std::lock_guard lock(m_);
  if (!values_.contains(key)) return {Status::NotFound, {}};
  return {Status::Found, values_.value(key).toString()};
}

bool MemoryStore::write(const QString& key, const QString& value) {
  std::lock_guard lock(m_);
  values_.insert(key, value);
  return true;
}

ServerProcess::ServerProcess() {
#ifdef ZARVO_SERVER_BIN
  dir_ = testsupport::testRoot() + QStringLiteral("/server-") +
         QUuid::createUuid().toString(QUuid::Id128);
  QDir().mkpath(dir_ + QStringLiteral("/logs"));
  QDir().mkpath(dir_ + QStringLiteral("/releases"));
  const QString portFile = dir_ + QStringLiteral("/port");
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc_.start(
      QStringLiteral(ZARVO_SERVER_BIN),
      {"serve", "--listen", "127.0.0.1", "--port", "0", "--db", dir_ + "/server.db", "--logs",
       dir_ + "/logs", "--releases", dir_ + "/releases", "--port-file", portFile, "--quiet"});
  if (!proc_.waitForStarted(10000)) return;
  testsupport::waitUntil(
      [&] {
        QFile f(portFile);
        if (!f.open(QIODevice::ReadOnly)) return false;
        port_ = static_cast<quint16>(f.readAll().trimmed().toUInt());
        return port_ != 0;
      },
      20000);
#endif
}

ServerProcess::~ServerProcess() {
  if (proc_.state() != QProcess::NotRunning) {
    proc_.terminate();
    if (!proc_.waitForFinished(3000)) {
      proc_.kill();
      proc_.waitForFinished(3000);
    }
  }
}

bool ServerProcess::available() const { return port_ != 0; }

QString ServerProcess::url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

QString ServerProcess::invite() const {
#ifdef ZARVO_SERVER_BIN
  QProcess p;
  p.start(QStringLiteral(ZARVO_SERVER_BIN), {"invite", "create", "--db", dir_ + "/server.db"});
  if (!p.waitForFinished(10000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
#else
  return {};
#endif
}

StdoutCapture::StdoutCapture() {
  path_ = testsupport::testRoot() + QStringLiteral("/stdout-") +
          QUuid::createUuid().toString(QUuid::Id128);
  std::fflush(stdout);
  saved_ = ::dup(1);
  const int fd = ::open(QFile::encodeName(path_).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ::dup2(fd, 1);
  ::close(fd);
}

StdoutCapture::~StdoutCapture() { finish(); }

void StdoutCapture::finish() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
  saved_ = -1;
}

QString StdoutCapture::text() const {
  std::fflush(stdout);
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

QStringList StdoutCapture::lines(const QString& prefix) const {
  QStringList out;
  for (const QString& l : text().split(QLatin1Char('\n'))) {
    if (l.startsWith(prefix)) out << l;
  }
  return out;
}

void CoreMessages::cb(void* ctx, const char* text) {
  auto* self = static_cast<CoreMessages*>(ctx);
  std::lock_guard lock(self->m);
  self->texts.emplace_back(text);
}

std::vector<std::string> CoreMessages::get() const {
  std::lock_guard lock(m);
  return texts;
}

int CoreMessages::count(const std::string& text) const {
  std::lock_guard lock(m);
  int n = 0;
  for (const auto& t : texts) n += t == text ? 1 : 0;
  return n;
}

}  // namespace modeltest
