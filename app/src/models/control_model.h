// The controller side of the shell: connects to a host (by device ID through the signaling server,
// or directly by LAN address), hands decoded frames to the video view through a FrameSlot, sends
// input, key combinations, quality requests, clipboard texts and files, and polls round-trip time
// and frame rate once a second. Properties change on the GUI thread only; core callbacks copy what
// they get and post to the GUI thread; blocking core calls run on background threads whose
// results are posted back and dropped when the model is gone. The destructor withdraws the
// callbacks registered with the core.
//
// `transfer` is optional: the C++ accessor transfer() returns std::optional<FileTransferState>;
// for bindings, the property `transfer` is the state (all zero/empty when there is none) and
// `hasTransfer` says whether there is one. Both notify with transferChanged.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "account/account_model.h"
#include "models/frame_slot.h"

class SessionWindowHost;

// Progress of the file being sent.
struct FileTransferState {
  Q_GADGET
  Q_PROPERTY(QString name MEMBER name)
  Q_PROPERTY(int index MEMBER index)
  Q_PROPERTY(int count MEMBER count)
  Q_PROPERTY(qint64 sent MEMBER sent)
  Q_PROPERTY(qint64 total MEMBER total)
  Q_PROPERTY(double speed MEMBER speed)

 public:
  QString name;      // last path component of the file being sent
  int index = 0;     // 1-based position of the file in the queue
  int count = 0;     // number of files in the queue
  qint64 sent = 0;   // bytes of this file sent so far
  qint64 total = 0;  // size of this file (0 when it could not be read)
  double speed = 0;  // bytes per second over the last poll interval

  bool operator==(const FileTransferState&) const = default;
};
Q_DECLARE_METATYPE(FileTransferState)

// A LAN endpoint typed where a device ID or a host is expected.
struct DirectAddress {
  QString address;  // IPv4 dotted quad or IPv6 text, without brackets
  quint16 port = 0;
  bool operator==(const DirectAddress&) const = default;
};

class ControlModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool connected READ connected NOTIFY connectedChanged)
  Q_PROPERTY(bool connecting READ connecting NOTIFY connectingChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(double rtt READ rtt NOTIFY rttChanged)
  Q_PROPERTY(int fps READ fps NOTIFY fpsChanged)
  Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
  Q_PROPERTY(QString serverURL READ serverURL WRITE setServerURL NOTIFY serverURLChanged)
  Q_PROPERTY(QString remoteId READ remoteId WRITE setRemoteId NOTIFY remoteIdChanged)
  Q_PROPERTY(QString remotePwd READ remotePwd WRITE setRemotePwd NOTIFY remotePwdChanged)
  Q_PROPERTY(bool useServer READ useServer WRITE setUseServer NOTIFY useServerChanged)
  Q_PROPERTY(QString connectedId READ connectedId NOTIFY connectedIdChanged)
  Q_PROPERTY(bool filesOnly READ filesOnly WRITE setFilesOnly NOTIFY filesOnlyChanged)
  Q_PROPERTY(FileTransferState transfer READ transferValue NOTIFY transferChanged)
  Q_PROPERTY(bool hasTransfer READ hasTransfer NOTIFY transferChanged)
  Q_PROPERTY(bool filesPendingSend READ filesPendingSend WRITE setFilesPendingSend NOTIFY
                 filesPendingSendChanged)

 public:
  // Chooses files and folders for pickAndSendFiles (GUI thread); an empty list sends nothing.
  using FilePicker = std::function<QStringList()>;

  explicit ControlModel(QObject* parent = nullptr);
  ~ControlModel() override;

  bool connected() const { return connected_; }
  bool connecting() const { return connecting_; }
  QString status() const { return status_; }
  double rtt() const { return rtt_; }
  int fps() const { return fps_; }
  QString host() const { return host_; }
  QString serverURL() const { return serverURL_; }
  QString remoteId() const { return remoteId_; }
  QString remotePwd() const { return remotePwd_; }
  bool useServer() const { return useServer_; }
  QString connectedId() const { return connectedId_; }
  bool filesOnly() const { return filesOnly_; }
  const std::optional<FileTransferState>& transfer() const { return transfer_; }
  FileTransferState transferValue() const { return transfer_.value_or(FileTransferState{}); }
  bool hasTransfer() const { return transfer_.has_value(); }
  bool filesPendingSend() const { return filesPendingSend_; }

  void setHost(const QString& v);
  void setServerURL(const QString& v);  // also written to the preference "server_url"
  void setRemoteId(const QString& v);
  void setRemotePwd(const QString& v);
  void setUseServer(bool v);
  void setFilesOnly(bool v);
  void setFilesPendingSend(bool v);
  // The status line from outside the model: the main window reports the command line's test
  // file here.
  void setStatusText(const QString& v) { setStatus(v); }

  // The latest decoded frame, for the video view; lives as long as the model (and longer when
  // the view keeps it).
  std::shared_ptr<FrameSlot> frameSlot() const { return frameSlot_; }
  // Not owned; none: opening and closing the session window does nothing.
  void setSessionWindowHost(SessionWindowHost* host) { windowHost_ = host; }
  // The file chooser of pickAndSendFiles (the main window sets the dialog; without one nothing is
  // chosen).
  void setFilePicker(FilePicker picker) { picker_ = std::move(picker); }

  // A LAN address typed where a device ID is expected: "192.168.1.5", "192.168.1.5:8900",
  // "[::1]:8900", "[fe80::1]" or a bare IPv6 address (at least two colons). Without a port the
  // default port is used. None for anything else (device IDs, host names, bad ports).
  static std::optional<DirectAddress> parseLanAddress(const QString& text, quint16 defaultPort);
  // The host field of a direct connection: the address is everything before the first ":", the
  // port the decimal number after it (a leading "+" allowed); without a ":", or with an empty or
  // invalid port, the default port. A bracketed IPv6 form ("[::1]:8900") is read as such.
  static DirectAddress splitHost(const QString& trimmedHost, quint16 defaultPort);

 public slots:
  // Connects according to useServer; by ID, a remoteId that is a LAN address connects directly.
  void connect();
  void connectDevice(const AccountDevice& device);
  void sendFilesToDevice(const AccountDevice& device);
  void disconnect();
  // Passes a control-channel message to the core while connected; dropped otherwise.
  void send(const QString& json);
  void sendKey(quint16 keyCode, bool down, quint64 flags);
  void sendCombo(quint16 keyCode, quint64 flags);
  void sendQuality(quint32 width);
  // Lets the user choose files and folders (see setFilePicker) and sends them; only while
  // connected.
  void pickAndSendFiles();
  // Expands files and folders (in the given order) and sends the result as one queue; only while
  // connected. While a queue runs the files join its end (one file is sent at a time).
  void sendPaths(const QStringList& paths);
  // One message of the core (GUI thread).
  void onMessage(const QString& text);

 public:
  // The files a chosen item stands for: nothing when it does not exist, the path of a file, or
  // the files under a folder (hidden ones included, links followed) in ascending string order.
  static QStringList expandItem(const QString& path);
  // The hand-built control-channel texts.
  static QString keyText(quint16 keyCode, bool down, quint64 flags);
  static QString qualityText(quint32 width);

 signals:
  void connectedChanged();
  void connectingChanged();
  void statusChanged();
  void rttChanged();
  void fpsChanged();
  void hostChanged();
  void serverURLChanged();
  void remoteIdChanged();
  void remotePwdChanged();
  void useServerChanged();
  void connectedIdChanged();
  void filesOnlyChanged();
  void transferChanged();
  void filesPendingSendChanged();
  // A control-channel text was handed to the core (for observers: diagnostics and tests).
  void eventSent(const QString& json);

 public:
  // Context of the core callbacks and state of a running file queue (control_model.cpp).
  struct Bridge;
  struct Queue;

 private:
  void setConnected(bool v);
  void setConnecting(bool v);
  void setStatus(const QString& v);
  void setRtt(double v);
  void setFps(int v);
  void setConnectedId(const QString& v);
  void setTransfer(const std::optional<FileTransferState>& v);

  void connectDirect(const QString& label, const DirectAddress& addr, const QString& pwd);
  void finishConnect(int rc, const QString& label, const QString& reason);
  void statisticsTick();
  void clipboardTick();
  void progressTick();
  void startProgressPoll();
  void stopTimers();
  void queueFinished(int sent, bool failed);
  void withdrawCallbacks();

  bool connected_ = false;
  bool connecting_ = false;
  QString status_;
  double rtt_ = 0;
  int fps_ = 0;
  QString host_;
  QString serverURL_;
  QString remoteId_;
  QString remotePwd_;
  bool useServer_ = true;
  QString connectedId_;
  bool filesOnly_ = false;
  std::optional<FileTransferState> transfer_;
  bool filesPendingSend_ = false;

  QTimer* transferTimer_;
  qint64 lastPollSent_ = 0;
  QElapsedTimer lastPollTime_;
  std::shared_ptr<FrameSlot> frameSlot_;
  std::optional<QString> lastClipText_;
  QTimer* clipTimer_;
  QTimer* statsTimer_;
  std::shared_ptr<Bridge> bridge_;  // context of the core callbacks
  std::shared_ptr<Queue> queue_;    // the running file queue, if any
  // Held by a queue's thread for its whole run: a queue left by a disconnect ends its last send
  // before the next queue starts.
  std::shared_ptr<std::mutex> sendLock_ = std::make_shared<std::mutex>();
  bool callbacksRegistered_ = false;
  SessionWindowHost* windowHost_ = nullptr;
  FilePicker picker_;
};
