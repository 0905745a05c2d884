#include "prefs/app_prefs.h"

#include <QSettings>
#include <QVariantList>
#include <QVariantMap>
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

  SecretStore& backend() {
    if (!store) store = makeKeychainSecretStore();
    return *store;
  }

  void noteUnavailable() {
    if (warned) return;
    warned = true;
    std::fputs("[support] 系统凭据存储不可用，安全密码和登录令牌只保存在本次运行中\n", stdout);
    std::fflush(stdout);
  }

  QString read(const QString& key) {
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
      } else {
        noteUnavailable();
      }
    } else {
      SecretStore::ReadResult r = backend().read(key);
      if (r.status == SecretStore::Status::Found) value = r.value;
      if (r.status == SecretStore::Status::Unavailable) noteUnavailable();
    }
    cache[key] = value;
    return value;
  }

  void write(const QString& key, const QString& value) {
    std::lock_guard lock(mutex);
    cache[key] = value;
    settings().remove(key);
    if (!backend().write(key, value)) noteUnavailable();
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

QString securityPwd() { return secrets().read(kSecurityPwd); }
void setSecurityPwd(const QString& pwd) { secrets().write(kSecurityPwd, pwd); }
QString accountToken() { return secrets().read(kAccountToken); }
void setAccountToken(const QString& token) { secrets().write(kAccountToken, token); }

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

void setSecretStore(std::unique_ptr<SecretStore> store) {
  Secrets& s = secrets();
  std::lock_guard lock(s.mutex);
  s.store = std::move(store);
  s.cache.clear();
  s.warned = false;
}

}  // namespace AppPrefs
