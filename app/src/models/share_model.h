// The host side of the shell: asks for the permissions a host needs, starts and stops sharing
// (through the signaling server or as a direct-LAN server), shows the device ID, the password and
// a status line, keeps the clipboards in step while sharing, shows the progress of incoming files
// and reacts to the core's messages. Properties change on the GUI thread only; the core's message
// callback copies the text and posts it to the GUI thread; the destructor withdraws it.
//
// A controller coming and going is posted as a user notification.
//
// In direct mode `password` shows the host's direct password (the fixed security password when
// one is set, else the core's random one): controllers must present it.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class ShareModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sharing READ sharing NOTIFY sharingChanged)
  Q_PROPERTY(bool starting READ starting NOTIFY startingChanged)
  Q_PROPERTY(bool controllerConnected READ controllerConnected NOTIFY controllerConnectedChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(quint16 port READ port WRITE setPort NOTIFY portChanged)
  Q_PROPERTY(quint32 maxWidth READ maxWidth WRITE setMaxWidth NOTIFY maxWidthChanged)
  Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
  Q_PROPERTY(QString password READ password NOTIFY passwordChanged)
  Q_PROPERTY(QString securityPwd READ securityPwd WRITE setSecurityPwd NOTIFY securityPwdChanged)
  Q_PROPERTY(bool useServer READ useServer WRITE setUseServer NOTIFY useServerChanged)

 public:
  explicit ShareModel(QObject* parent = nullptr);
  ~ShareModel() override;

  bool sharing() const { return sharing_; }
  // A start through the server is under way (the core waits up to 5 s for the registration).
  bool starting() const { return starting_; }
  // A controller's control channel is open (the core says when it opens and closes).
  bool controllerConnected() const { return controllerConnected_; }
  QString status() const { return status_; }
  quint16 port() const { return port_; }
  quint32 maxWidth() const { return maxWidth_; }
  QString serverURL() const { return serverURL_; }
  QString deviceId() const { return deviceId_; }
  QString password() const { return password_; }
  QString securityPwd() const { return securityPwd_; }
  bool useServer() const { return useServer_; }

  void setPort(quint16 v);
  void setMaxWidth(quint32 v);
  void setServerURL(const QString& v);
  void setSecurityPwd(const QString& v);  // also written to the preference "security_pwd"
  void setUseServer(bool v);

  // This host's LAN IPv4 address as the core reports it, or "127.0.0.1".
  static QString lanAddress();
  // The content of "device-uuid" in the log directory when usable, else a new one (written back).
  static QString deviceUid();

 public slots:
  // Starts sharing in the mode given by useServer; only while neither sharing nor starting. Through
  // the server the registration runs on a background thread (`starting` meanwhile); the result
  // comes back to the GUI thread.
  void start();
  // The main window's share switch turned off.
  void stop();
  // One message of the core (GUI thread).
  void onMessage(const QString& text);

 signals:
  void sharingChanged();
  void startingChanged();
  void controllerConnectedChanged();
  void statusChanged();
  void portChanged();
  void maxWidthChanged();
  void serverURLChanged();
  void deviceIdChanged();
  void passwordChanged();
  void securityPwdChanged();
  void useServerChanged();

 public:
  struct Bridge;  // context of the core's message callback (share_model.cpp)

 private:
  void setSharing(bool v);
  void setStarting(bool v);
  void setControllerConnected(bool v);
  void setStatus(const QString& v);
  void setDeviceId(const QString& v);
  void setPassword(const QString& v);
  void startServer();
  void finishServerStart(int rc, const QString& id, const QString& pwd, const QString& reason);
  void startedSharing();
  void registerCallback();
  void startClipboardSync();
  void tick();
  void onAccountChanged();

  bool sharing_ = false;
  bool starting_ = false;
  bool controllerConnected_ = false;
  bool restartWhenStarted_ = false;  // the account changed while a start was under way
  bool stopWhenStarted_ = false;     // stopped while a start was under way
  QString status_;
  quint16 port_ = 8900;
  quint32 maxWidth_ = 2560;
  QString serverURL_;
  QString deviceId_;
  QString password_;
  QString securityPwd_;
  bool useServer_ = true;

  std::optional<QString> lastClipText_;
  QTimer* clipTimer_;
  QMetaObject::Connection accountObserver_;
  std::shared_ptr<Bridge> bridge_;
  bool callbackRegistered_ = false;
};
