#include "prefs/app_prefs.h"

#include <QCoreApplication>
#include <QSettings>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "prefs/secret_store.h"
#include "prefs/settings_guard.h"
#include "zarvo_deployment.h"

namespace AppPrefs {
namespace {

// Every read goes through here, so the file is checked (when it changed) before Qt reads it.
QSettings settings() {
  guardSettingsFile(QSettings(QStringLiteral("zar_vo"), QStringLiteral("zar_vo")).fileName());
  return QSettings(QStringLiteral("zar_vo"), QStringLiteral("zar_vo"));
}

// Secrets are read from the credential store once per process and then served from memory; where
// no store runs, memory is the only place they are kept.
struct Secrets {
  // Recursive: a credential-store read runs a local event loop, and work run by that loop may
  // read the other secret on the same thread.
  std::recursive_mutex mutex;
  std::unique_ptr<SecretStore> store;
  std::map<QString, QString> cache;
  bool warned = false;
  std::atomic<SecretStoreState> state{SecretStoreState::Unknown};

  SecretStore& backend() {
    if (!store) store = makeKeychainSecretStore();
    return *store;
  }

  void setState(SecretStoreState s) {
    if (state.exchange(s) == s) return;
    SecretStoreEvents* events = SecretStoreEvents::instance();
    QMetaObject::invokeMethod(
        events, [events] { emit events->stateChanged(); }, Qt::QueuedConnection);
  }

  void noteUnavailable() {
    setState(SecretStoreState::Unavailable);
    if (warned) return;
    warned = true;
    std::fputs("[support] 系统凭据存储不可用，安全密码和登录令牌只保存在本次运行中\n", stdout);
    std::fflush(stdout);
  }

  // None when the store did not answer in time: nothing is cached, the next read asks again.
  std::optional<QString> read(const QString& key) {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QString value;
    QSettings s = settings();
    if (s.contains(key)) {
      // Left behind by an earlier installation: move it. Without a store it stays where it is,
      // so that it is not lost, until it is next written.
      value = s.value(key).toString();
      if (backend().write(key, value)) {
        s.remove(key);
        setState(SecretStoreState::Available);
      } else {
        noteUnavailable();
      }
    } else {
      SecretStore::ReadResult r = backend().read(key);
      switch (r.status) {
        case SecretStore::Status::Found:
          value = r.value;
          setState(SecretStoreState::Available);
          break;
        case SecretStore::Status::NotFound:
          setState(SecretStoreState::Available);
          break;
        case SecretStore::Status::Unavailable:
          noteUnavailable();
          break;
        case SecretStore::Status::TimedOut:
          std::fputs("[support] 系统凭据存储无响应，稍后再读取\n", stdout);
          std::fflush(stdout);
          return std::nullopt;
      }
    }
    cache[key] = value;
    return value;
  }

  void write(const QString& key, const QString& value) {
    std::lock_guard lock(mutex);
    cache[key] = value;
    settings().remove(key);
    if (backend().write(key, value)) {
      setState(SecretStoreState::Available);
    } else {
      noteUnavailable();
    }
  }
};

Secrets& secrets() {
  static Secrets s;
  return s;
}

}  // namespace

QString defaultServerUrl() {
  return QStringLiteral("ws://") + QStringLiteral(ZARVO_DEFAULT_SERVER_HOST) + QLatin1Char(':') +
         QStringLiteral(ZARVO_DEFAULT_SERVER_PORT);
}

QString serverUrl() {
  QVariant v = settings().value(kServerUrl);
  return v.isValid() ? v.toString() : defaultServerUrl();
}

void setServerUrl(const QString& url) { settings().setValue(kServerUrl, url); }

std::optional<quint32> qualityWidth() {
  QVariant v = settings().value(kQualityWidth);
  if (!v.isValid()) return 0u;
  bool ok = false;
  qlonglong n = v.toLongLong(&ok);
  if (!ok || n < 0 || n > qlonglong(UINT32_MAX)) return std::nullopt;
  return quint32(n);
}

void setQualityWidth(quint32 width) { settings().setValue(kQualityWidth, width); }

QString securityPwd() { return secrets().read(kSecurityPwd).value_or(QString()); }
void setSecurityPwd(const QString& pwd) { secrets().write(kSecurityPwd, pwd); }
QString accountToken() { return secrets().read(kAccountToken).value_or(QString()); }
void setAccountToken(const QString& token) { secrets().write(kAccountToken, token); }
std::optional<QString> knownAccountToken() { return secrets().read(kAccountToken); }

SecretStoreState secretStoreState() { return secrets().state.load(); }

QString secretStoreWarning() {
  return QStringLiteral(
      "未找到系统凭据存储（Secret Service）：登录状态和安全密码只保存在本次运行中，"
      "重启后需重新登录。请安装并启动 gnome-keyring（或 KWallet）后重新打开本应用。");
}

SecretStoreEvents* SecretStoreEvents::instance() {
  // Lives as long as the process, on the GUI thread.
  static SecretStoreEvents* events = [] {
    auto* e = new SecretStoreEvents;
    if (QCoreApplication* app = QCoreApplication::instance()) e->moveToThread(app->thread());
    return e;
  }();
  return events;
}

QString accountName() { return settings().value(kAccountName).toString(); }
void setAccountName(const QString& name) { settings().setValue(kAccountName, name); }

QList<RemoteDevice> savedDevices() {
  QVariant v = settings().value(kSavedDevices);
  if (!v.isValid() || v.typeId() != QMetaType::QVariantList) return {};
  const QVariantList list = v.toList();
  // Only a list made entirely of string-to-string maps is read; anything else reads as empty.
  for (const QVariant& item : list) {
    if (item.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap m = item.toMap();
    for (auto it = m.cbegin(); it != m.cend(); ++it) {
      if (it.value().typeId() != QMetaType::QString) return {};
    }
  }
  QList<RemoteDevice> out;
  for (const QVariant& item : list) {
    const QVariantMap m = item.toMap();
    const QString id = m.value(QStringLiteral("id")).toString();
    if (id.isEmpty()) continue;
    out.append(
        {id, m.contains(QStringLiteral("name")) ? m.value(QStringLiteral("name")).toString() : id});
  }
  return out;
}

void setSavedDevices(const QList<RemoteDevice>& devices) {
  QVariantList list;
  for (const RemoteDevice& d : devices) {
    list.append(QVariantMap{{QStringLiteral("id"), d.id}, {QStringLiteral("name"), d.name}});
  }
  settings().setValue(kSavedDevices, list);
}

void saveDevice(const QString& id, const QString& name) {
  QList<RemoteDevice> list = savedDevices();
  list.removeIf([&](const RemoteDevice& d) { return d.id == id; });
  list.prepend({id, name});
  setSavedDevices(list);
}

void clearAccount() {
  setAccountToken(QString());
  setAccountName(QString());
}

namespace {
QString sessionWindowGroup(const QString& device) {
  return QStringLiteral("session_windows/") + QString::fromLatin1(QUrl::toPercentEncoding(device));
}
}  // namespace

std::optional<SessionWindowState> sessionWindow(const QString& device) {
  QSettings s = settings();
  s.beginGroup(sessionWindowGroup(device));
  const QVariant size = s.value(QStringLiteral("size"));
  const QVariant full = s.value(QStringLiteral("full_screen"));
  if (size.typeId() != QMetaType::QString) return std::nullopt;
  // "<width>x<height>", each a plain positive number.
  const QStringList parts = size.toString().split(QLatin1Char('x'));
  if (parts.size() != 2) return std::nullopt;
  bool okW = false;
  bool okH = false;
  const int w = parts[0].toInt(&okW);
  const int h = parts[1].toInt(&okH);
  if (!okW || !okH || w <= 0 || h <= 0) return std::nullopt;
  return SessionWindowState{w, h, full.toString() == QLatin1String("true")};
}

void setSessionWindow(const QString& device, const SessionWindowState& state) {
  QSettings s = settings();
  s.beginGroup(sessionWindowGroup(device));
  s.setValue(QStringLiteral("size"), QStringLiteral("%1x%2").arg(state.width).arg(state.height));
  s.setValue(QStringLiteral("full_screen"),
             state.fullScreen ? QStringLiteral("true") : QStringLiteral("false"));
}

void setSecretStore(std::unique_ptr<SecretStore> store) {
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.cache.clear();
  s.warned = false;
  s.setState(SecretStoreState::Unknown);
}

}  // namespace AppPrefs
