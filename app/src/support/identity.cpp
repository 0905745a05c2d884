#include "support/identity.h"

#include <QDir>
#include <QStandardPaths>
#include <mutex>

#include "prefs/app_prefs.h"
#include "zarvo_deployment.h"

namespace Updater {
QString appVersion() {
  static const QString v = [] {
    QString s = QStringLiteral(ZARVO_VERSION);
    return s.isEmpty() ? QStringLiteral("0.0.0") : s;
  }();
  return v;
}
}  // namespace Updater

namespace AppSupport {
QString logDir() {
  static const QString dir = [] {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    QString d = base + QStringLiteral("/zar_vo");
    QDir().mkpath(d);
    return d;
  }();
  return dir;
}
}  // namespace AppSupport

namespace Uploader {
namespace {
std::mutex& urlMutex() {
  static std::mutex m;
  return m;
}
QString& urlSlot() {
  static QString url = AppPrefs::defaultServerUrl();
  return url;
}
}  // namespace

QString serverURL() {
  std::lock_guard lock(urlMutex());
  return urlSlot();
}

void setServerURL(const QString& url) {
  std::lock_guard lock(urlMutex());
  urlSlot() = url;
}
}  // namespace Uploader

namespace ServerUrls {
QString httpBase(const QString& serverUrl) {
  QString s = serverUrl;
  s.replace(QStringLiteral("wss://"), QStringLiteral("https://"));
  s.replace(QStringLiteral("ws://"), QStringLiteral("http://"));
  return s;
}
}  // namespace ServerUrls
