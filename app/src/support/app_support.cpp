#include "support/app_support.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "support/identity.h"
#include "support/uploader.h"

namespace AppSupport {
namespace {

QString demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return QString::fromUtf8(status == 0 && out ? out.get() : name);
}

// "binary(mangled+0x1f) [0xaddr]" with the mangled name made readable.
QString symboliseFrame(const char* line) {
  QString s = QString::fromUtf8(line);
  qsizetype open = s.indexOf(QLatin1Char('('));
  qsizetype plus = open < 0 ? -1 : s.indexOf(QLatin1Char('+'), open);
  if (open < 0 || plus <= open + 1) return s;
  QByteArray mangled = s.mid(open + 1, plus - open - 1).toUtf8();
  return s.left(open + 1) + demangle(mangled.constData()) + s.mid(plus);
}

QStringList backtraceFrames() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> syms(backtrace_symbols(frames, n), &std::free);
  QStringList out;
  if (!syms) return out;
  for (int i = 0; i < n; ++i) out << symboliseFrame(syms.get()[i]);
  return out;
}

[[noreturn]] void onTerminate() {
  // A second terminate (from the upload itself) must not loop.
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) std::abort();
  if (std::exception_ptr ep = std::current_exception()) {
    std::type_info* t = abi::__cxa_current_exception_type();
    QString type = t ? demangle(t->name()) : QStringLiteral("?");
    QString reason;
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      reason = QString::fromUtf8(e.what());
    } catch (...) {
    }
    Uploader::uploadSync(crashReport(type, reason, backtraceFrames()));
  }
  std::abort();
}

void redirectStdout(const QString& path) {
  std::signal(SIGPIPE, SIG_IGN);
  const QByteArray p = QFile::encodeName(path);
  int created = ::open(p.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (created >= 0) ::close(created);
  int fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  if (fd > 2) ::close(fd);
}

}  // namespace

QString utcStamp() {
  return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral(" +0000");
}

QString crashReport(const QString& type, const QString& reason, const QStringList& frames) {
  return QStringLiteral("===== 未捕获异常 =====\n") + type + QStringLiteral(": ") +
         (reason.isEmpty() ? QStringLiteral("-") : reason) + QLatin1Char('\n') +
         frames.join(QLatin1Char('\n'));
}

void installExceptionHandler() { std::set_terminate(onTerminate); }

void start() {
  const QString dir = logDir();
  {
    QFile marker(dir + QStringLiteral("/started.marker"));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      marker.write((QStringLiteral("start@") + utcStamp() + QLatin1Char('\n')).toUtf8());
    }
  }
  const QString session = dir + QStringLiteral("/session.log");
  const QString previous = dir + QStringLiteral("/previous.log");
  QFile::remove(previous);
  QFile::rename(session, previous);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  redirectStdout(session);
  std::printf("[support] 日志重定向完成 -> %s\n", QFile::encodeName(session).constData());
  std::fflush(stdout);
  installExceptionHandler();
}

}  // namespace AppSupport
