// The account area's model: login, registration with an invitation code, logout, and the account's
// device list, refreshed every 15 s while logged in. Talks HTTP to the account API on the signaling
// server's host and port. GUI thread only; answers that arrive after the model is gone are dropped
// (except that an expired token is still forgotten).
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

// One device of the account.
struct AccountDevice {
  QString id;
  QString name;
  QString plat;
  QString ver;
  QString tempPwd;
  bool online = false;
  double lastSeen = 0;

  // Members that are missing or of another type take the empty/false/0 value.
  static AccountDevice fromJson(const QJsonObject& o);
  bool operator==(const AccountDevice&) const = default;
};
Q_DECLARE_METATYPE(AccountDevice)

// Process-wide "zarvoAccountChanged": emitted on login and logout (not on token expiry).
class AccountEvents : public QObject {
  Q_OBJECT
 public:
  static AccountEvents* instance();
 signals:
  void zarvoAccountChanged();
};

class AccountModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
  Q_PROPERTY(QString username READ username NOTIFY usernameChanged)
  Q_PROPERTY(QList<AccountDevice> devices READ devices NOTIFY devicesChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(QString inputName READ inputName WRITE setInputName NOTIFY inputNameChanged)
  Q_PROPERTY(QString inputPwd READ inputPwd WRITE setInputPwd NOTIFY inputPwdChanged)
  Q_PROPERTY(QString inputInvite READ inputInvite WRITE setInputInvite NOTIFY inputInviteChanged)
  Q_PROPERTY(
      bool isRegistering READ isRegistering WRITE setIsRegistering NOTIFY isRegisteringChanged)

 public:
  static constexpr char accountChanged[] = "zarvoAccountChanged";
  static constexpr int kRequestTimeoutMs = 8000;
  static constexpr int kRefreshIntervalMs = 15000;
  // A credential store that did not answer at restore is asked once more after this time.
  static constexpr int kRestoreRetryMs = 15000;

  explicit AccountModel(QObject* parent = nullptr);

  bool loggedIn() const { return loggedIn_; }
  QString username() const { return username_; }
  QList<AccountDevice> devices() const { return devices_; }
  bool busy() const { return busy_; }
  QString message() const { return message_; }
  QString inputName() const { return inputName_; }
  QString inputPwd() const { return inputPwd_; }
  QString inputInvite() const { return inputInvite_; }
  bool isRegistering() const { return isRegistering_; }
  void setInputName(const QString& v);
  void setInputPwd(const QString& v);
  void setInputInvite(const QString& v);
  void setIsRegistering(bool v);

  void restore();
  void login();
  void registerAccount();  // "register" is a keyword
  void logout();
  void refreshDevices();
  // Empties the account area's message (the form's registration switch does this).
  void clearMessage() { setMessage(QString()); }
  void startAutoRefresh();

  // Base URL of the account API for a signaling server URL.
  static QString baseUrl(const QString& serverUrl);
  // Online first, then by name; stable.
  static QList<AccountDevice> sorted(QList<AccountDevice> devices);

 signals:
  void loggedInChanged();
  void usernameChanged();
  void devicesChanged();
  void busyChanged();
  void messageChanged();
  void inputNameChanged();
  void inputPwdChanged();
  void inputInviteChanged();
  void isRegisteringChanged();

 private:
  void sendAuth(const QString& path, const QJsonObject& body, const QString& busyText);
  void loginWith(const QString& busyText);
  void loginSucceeded(const QJsonObject& body);
  void setLoggedIn(bool v);
  void setUsername(const QString& v);
  void setDevices(const QList<AccountDevice>& v);
  void setBusy(bool v);
  void setMessage(const QString& v);

  bool loggedIn_ = false;
  QString username_;
  QList<AccountDevice> devices_;
  bool busy_ = false;
  QString message_;
  QString inputName_;
  QString inputPwd_;
  QString inputInvite_;
  bool isRegistering_ = false;
  QTimer* refreshTimer_ = nullptr;  // none until startAutoRefresh
};
