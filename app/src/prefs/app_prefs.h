// The shell's persisted preferences. Plain keys live in the per-user QSettings store
// (organisation and application "zar_vo"); the two secrets, "security_pwd" and "account_token",
// live in the system credential store (see secret_store.h). Every function may be called from any
// thread; each call uses its own QSettings object, which Qt keeps in step within the process.
#pragma once

#include <QList>
#include <QObject>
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
// earlier installation) is moved into the credential store on its first read. A store that does
// not answer in time is asked again at the next read (its silence is not taken for "none").
QString securityPwd();
void setSecurityPwd(const QString& pwd);
QString accountToken();
void setAccountToken(const QString& token);
// The account token, or none while the credential store has not answered: a host must not
// register without the token it has (the server would unlink the device from the account).
std::optional<QString> knownAccountToken();

// Whether the credential store keeps the secrets across runs, as far as known from the reads and
// writes so far. Unavailable: no store runs, the secrets live in memory for this run only.
enum class SecretStoreState { Unknown, Available, Unavailable };
SecretStoreState secretStoreState();
// What the user is told while the store is unavailable (what to install included).
QString secretStoreWarning();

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

// The session window of one remote device (keyed by its session label, "设备 123456" or the LAN
// address typed): its last normal size and whether it was in full screen. Stored as plain texts
// under "session_windows/<label, percent-encoded>/".
struct SessionWindowState {
  int width = 0;
  int height = 0;
  bool fullScreen = false;
  bool operator==(const SessionWindowState&) const = default;
};
// None when nothing usable is stored for the device.
std::optional<SessionWindowState> sessionWindow(const QString& device);
void setSessionWindow(const QString& device, const SessionWindowState& state);

// Replaces the credential store (the system one by default) and forgets the secrets held in
// memory. For tests and for the start of the process only.
void setSecretStore(std::unique_ptr<SecretStore> store);

// Announces changes of secretStoreState() on the GUI thread.
class SecretStoreEvents : public QObject {
  Q_OBJECT
 public:
  static SecretStoreEvents* instance();
 signals:
  void stateChanged();
};

}  // namespace AppPrefs
