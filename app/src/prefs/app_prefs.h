// The shell's persisted preferences. Plain keys live in the per-user QSettings store
// (organisation and application "zar_vo"); the two secrets, "security_pwd" and "account_token",
// live in the system credential store (see secret_store.h). Every function may be called from any
// thread; each call uses its own QSettings object, which Qt keeps in step within the process.
#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class SecretStore;

namespace AppPrefs {

inline constexpr char kServerUrl[] = "server_url";
inline constexpr char kQualityWidth[] = "quality_width";
inline constexpr char kSecurityPwd[] = "security_pwd";
inline constexpr char kAccountToken[] = "account_token";
inline constexpr char kAccountName[] = "account_name";
inline constexpr char kSavedDevices[] = "saved_devices";

// "ws://<deployment host>:<deployment port>", the default of every reader of "server_url".
QString defaultServerUrl();

QString serverUrl();  // the stored value, or the default when absent
void setServerUrl(const QString& url);

// "quality_width": 0 when absent; none when the stored value is not an integer that fits an
// unsigned 32-bit integer (such a value is never passed on).
std::optional<quint32> qualityWidth();
void setQualityWidth(quint32 width);

// Secrets; the empty string when absent. A value still found in the plain store (written by an
// earlier installation) is moved into the credential store on its first read.
QString securityPwd();
void setSecurityPwd(const QString& pwd);
QString accountToken();
void setAccountToken(const QString& token);

QString accountName();
void setAccountName(const QString& name);

struct RemoteDevice {
  QString id;
  QString name;
  bool operator==(const RemoteDevice&) const = default;
};

QList<RemoteDevice> savedDevices();
void setSavedDevices(const QList<RemoteDevice>& devices);
// Remembers a device as the most recent one; an earlier entry with the same id is dropped.
void saveDevice(const QString& id, const QString& name);
// Sets "account_token" and "account_name" to the empty string.
void clearAccount();

// Replaces the credential store (the system one by default) and forgets the secrets held in
// memory. For tests and for the start of the process only.
void setSecretStore(std::unique_ptr<SecretStore> store);

}  // namespace AppPrefs
