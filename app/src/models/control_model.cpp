#include "models/control_model.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "models/model_util.h"
#include "models/session_window_host.h"
#include "prefs/app_prefs.h"
#include "prefs/launch_config.h"
#include "protocol/messages.h"
#include "support/identity.h"
#include "support/notifier.h"
#include "support/text_cut.h"
#include "zarvo.h"

using models::logLine;
using models::trimBlank;

// Context of the core's callbacks. Made on the GUI thread and not changed afterwards except
// for the atomic counter, so core threads only read it. The model withdraws the registration
// before it dies; the weak pointer covers what is already queued.
struct ControlModel::Bridge {
  QPointer<ControlModel> model;
  std::shared_ptr<FrameSlot> slot;
  std::atomic<int> frameCount{0};
};

// A running file queue. Files chosen while it runs join its end, so one file is sent at a time
// (the host receives one file at a time: a second offer would close the file in progress). `go`
// turns false when the model disconnects or dies; the queue's thread checks it before each file.
struct ControlModel::Queue {
  std::mutex m;
  std::deque<QString> files;  // not started yet
  int count = 0;              // files in the queue so far, started or not
  bool closed = false;        // the thread has ended its loop: nothing more is taken
  std::atomic<bool> go{true};

  // GUI thread: adds files unless the thread has already ended its loop. The new count, or none.
  std::optional<int> join(const QStringList& more) {
    std::lock_guard lock(m);
    if (closed || !go) return std::nullopt;
    files.insert(files.end(), more.cbegin(), more.cend());
    count += static_cast<int>(more.size());
    return count;
  }
  // Queue thread: the next file and the count at this moment; none ends the loop for good.
  std::optional<std::pair<QString, int>> next() {
    std::lock_guard lock(m);
    if (!go || files.empty()) {
      closed = true;
      return std::nullopt;
    }
    QString path = std::move(files.front());
    files.pop_front();
    return std::pair{std::move(path), count};
  }
  void close() {
    std::lock_guard lock(m);
    closed = true;
  }
};

namespace {

void onCoreFrame(void* ctx, uint32_t width, uint32_t height, const uint8_t* bgra,
                 uint32_t bytesPerRow) {
  if (ctx == nullptr || bgra == nullptr) return;
  auto* bridge = static_cast<ControlModel::Bridge*>(ctx);
  bridge->frameCount.fetch_add(1, std::memory_order_relaxed);
  // Copy only when a view draws from the slot; the copy is what lets the core go on at once.
  if (!bridge->slot->hasDrawRequest()) return;
  const qsizetype size = static_cast<qsizetype>(height) * bytesPerRow;
  auto pixels = std::make_shared<const QByteArray>(reinterpret_cast<const char*>(bgra), size);
  bridge->slot->put(FrameSlot::Frame{std::move(pixels), static_cast<int>(width),
                                     static_cast<int>(height), static_cast<int>(bytesPerRow)});
}

void onCoreMessage(void* ctx, const char* text) {
  if (ctx == nullptr || text == nullptr) return;
  const auto* bridge = static_cast<const ControlModel::Bridge*>(ctx);
  const QString copy = QString::fromUtf8(text);
  models::postTo(bridge->model, [copy](ControlModel* m) { m->onMessage(copy); });
}

quint16 launchPort() { return LaunchConfig::shared().port; }

// Decimal digits only, 1 to 5 of them, value up to 65535.
std::optional<quint16> strictPort(QStringView s) {
  if (s.isEmpty() || s.size() > 5) return std::nullopt;
  uint v = 0;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    v = v * 10 + static_cast<uint>(c.unicode() - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<quint16>(v);
}

bool isDottedQuad(QStringView s) {
  const auto parts = s.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  for (QStringView p : parts) {
    if (p.isEmpty() || p.size() > 3) return false;
    uint v = 0;
    for (QChar c : p) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
      v = v * 10 + static_cast<uint>(c.unicode() - '0');
    }
    if (v > 255) return false;
  }
  return true;
}

bool isIpv6(const QString& s) {
  QHostAddress a;
  return a.setAddress(s) && a.protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

ControlModel::ControlModel(QObject* parent)
    : QObject(parent),
      status_(QStringLiteral("未连接")),
      serverURL_(AppPrefs::serverUrl()),
      transferTimer_(new QTimer(this)),
      frameSlot_(std::make_shared<FrameSlot>()),
      clipTimer_(new QTimer(this)),
      statsTimer_(new QTimer(this)),
      bridge_(std::make_shared<Bridge>()) {
  bridge_->model = this;
  bridge_->slot = frameSlot_;
  lastPollTime_.start();
  transferTimer_->setInterval(250);
  clipTimer_->setInterval(1000);
  statsTimer_->setInterval(1000);
  QObject::connect(transferTimer_, &QTimer::timeout, this, &ControlModel::progressTick);
  QObject::connect(clipTimer_, &QTimer::timeout, this, &ControlModel::clipboardTick);
  QObject::connect(statsTimer_, &QTimer::timeout, this, &ControlModel::statisticsTick);
}

ControlModel::~ControlModel() {
  if (queue_) queue_->go = false;
  withdrawCallbacks();
}

void ControlModel::withdrawCallbacks() {
  if (!callbacksRegistered_) return;
  // The core keeps the context without owning it. Only this model registers it, so withdrawing
  // cannot take another model's registration away unless a later connect replaced it, in which
  // case the session is no longer ours either.
  zvo_control_set_frame_cb(nullptr, nullptr, nullptr);
  zvo_control_set_msg_cb(nullptr, nullptr, nullptr);
  callbacksRegistered_ = false;
}

// ---- properties ----

void ControlModel::setConnected(bool v) {
  if (connected_ == v) return;
  connected_ = v;
  emit connectedChanged();
}
void ControlModel::setConnecting(bool v) {
  if (connecting_ == v) return;
  connecting_ = v;
  emit connectingChanged();
}
void ControlModel::setStatus(const QString& v) {
  if (status_ == v) return;
  status_ = v;
  emit statusChanged();
}
void ControlModel::setRtt(double v) {
  if (rtt_ == v) return;
  rtt_ = v;
  emit rttChanged();
}
void ControlModel::setFps(int v) {
  if (fps_ == v) return;
  fps_ = v;
  emit fpsChanged();
}
void ControlModel::setHost(const QString& v) {
  if (host_ == v) return;
  host_ = v;
  emit hostChanged();
}
void ControlModel::setServerURL(const QString& v) {
  AppPrefs::setServerUrl(v);
  if (serverURL_ == v) return;
  serverURL_ = v;
  emit serverURLChanged();
}
void ControlModel::setRemoteId(const QString& v) {
  if (remoteId_ == v) return;
  remoteId_ = v;
  emit remoteIdChanged();
}
void ControlModel::setRemotePwd(const QString& v) {
  if (remotePwd_ == v) return;
  remotePwd_ = v;
  emit remotePwdChanged();
}
void ControlModel::setUseServer(bool v) {
  if (useServer_ == v) return;
  useServer_ = v;
  emit useServerChanged();
}
void ControlModel::setConnectedId(const QString& v) {
  if (connectedId_ == v) return;
  connectedId_ = v;
  emit connectedIdChanged();
}
void ControlModel::setFilesOnly(bool v) {
  if (filesOnly_ == v) return;
  filesOnly_ = v;
  emit filesOnlyChanged();
}
void ControlModel::setTransfer(const std::optional<FileTransferState>& v) {
  if (transfer_ == v) return;
  transfer_ = v;
  emit transferChanged();
}
void ControlModel::setFilesPendingSend(bool v) {
  if (filesPendingSend_ == v) return;
  filesPendingSend_ = v;
  emit filesPendingSendChanged();
}

// ---- addresses ----

std::optional<DirectAddress> ControlModel::parseLanAddress(const QString& text,
                                                           quint16 defaultPort) {
  const QString s = trimBlank(text);
  if (s.startsWith(QLatin1Char('['))) {
    const qsizetype close = s.indexOf(QLatin1Char(']'));
    if (close < 0) return std::nullopt;
    const QString addr = s.mid(1, close - 1);
    if (!isIpv6(addr)) return std::nullopt;
    const QStringView rest = QStringView(s).mid(close + 1);
    if (rest.isEmpty()) return DirectAddress{addr, defaultPort};
    if (!rest.startsWith(QLatin1Char(':'))) return std::nullopt;
    const auto port = strictPort(rest.mid(1));
    if (!port) return std::nullopt;
    return DirectAddress{addr, *port};
  }
  if (s.count(QLatin1Char(':')) >= 2) {
    if (!isIpv6(s)) return std::nullopt;
    return DirectAddress{s, defaultPort};
  }
  const qsizetype colon = s.indexOf(QLatin1Char(':'));
  const QStringView addr = colon < 0 ? QStringView(s) : QStringView(s).left(colon);
  if (!isDottedQuad(addr)) return std::nullopt;
  if (colon < 0) return DirectAddress{addr.toString(), defaultPort};
  const auto port = strictPort(QStringView(s).mid(colon + 1));
  if (!port) return std::nullopt;
  return DirectAddress{addr.toString(), *port};
}

DirectAddress ControlModel::splitHost(const QString& trimmedHost, quint16 defaultPort) {
  // "[v6]:port" would otherwise split at the first colon inside the brackets.
  if (trimmedHost.startsWith(QLatin1Char('['))) {
    if (auto a = parseLanAddress(trimmedHost, defaultPort)) return *a;
  }
  const qsizetype colon = trimmedHost.indexOf(QLatin1Char(':'));
  if (colon < 0) return DirectAddress{trimmedHost, defaultPort};
  DirectAddress out{trimmedHost.left(colon), defaultPort};
  QStringView portText = QStringView(trimmedHost).mid(colon + 1);
  if (portText.startsWith(QLatin1Char('+'))) portText = portText.mid(1);
  if (auto port = strictPort(portText)) out.port = *port;
  return out;
}

// ---- connecting ----

void ControlModel::connect() {
  if (connecting_) return;
  setConnecting(true);
  if (useServer_) {
    const QString id = trimBlank(remoteId_);
    const QString pwd = trimBlank(remotePwd_);
    // A LAN address typed as the device ID connects directly.
    if (auto addr = parseLanAddress(id, launchPort())) {
      setStatus(QStringLiteral("连接 ") + id + QStringLiteral(" …"));
      connectDirect(id, *addr, pwd);
      return;
    }
    const QString token = AppPrefs::accountToken();
    if (id.isEmpty() || (pwd.isEmpty() && token.isEmpty())) {
      setConnecting(false);
      setStatus(QStringLiteral("请输入设备 ID 和密码（登录同账号后可免密）"));
      return;
    }
    setStatus(QStringLiteral("连接设备 ") + id + QStringLiteral(" …"));
    Uploader::setServerURL(serverURL_);
    const QByteArray url = serverURL_.toUtf8();
    const int video = filesOnly_ ? 0 : 1;
    QPointer<ControlModel> self(this);
    std::thread([self, url, id, pwd, token, video] {
      const int rc =
          zvo_control_connect_server(url.constData(), id.toUtf8().constData(),
                                     pwd.toUtf8().constData(), token.toUtf8().constData(), video);
      const QString reason = rc == 0 ? QString() : models::lastCoreError();
      if (rc == 0) AppPrefs::saveDevice(id, id);
      models::postTo(self, [rc, id, reason](ControlModel* m) {
        m->finishConnect(rc, QStringLiteral("设备 ") + id, reason);
      });
    }).detach();
    return;
  }
  const QString h = trimBlank(host_);
  if (h.isEmpty()) {
    setConnecting(false);
    setStatus(QStringLiteral("请输入 IP"));
    return;
  }
  setStatus(QStringLiteral("连接 ") + h + QStringLiteral(" …"));
  connectDirect(h, splitHost(h, launchPort()), trimBlank(remotePwd_));
}

void ControlModel::connectDirect(const QString& label, const DirectAddress& addr,
                                 const QString& typedPwd) {
  // The host's direct password: as typed, else the one given on the command line.
  QString pwd = typedPwd;
  if (pwd.isEmpty()) pwd = LaunchConfig::shared().autoConnectPwd.value_or(QString());
  QPointer<ControlModel> self(this);
  const QByteArray address = addr.address.toUtf8();
  const QByteArray pwdBytes = pwd.toUtf8();
  const int port = addr.port;
  std::thread([self, address, pwdBytes, port, label] {
    const int rc = zvo_control_connect_pwd(address.constData(), port,
                                           pwdBytes.isEmpty() ? nullptr : pwdBytes.constData());
    const QString reason = rc == 0 ? QString() : models::lastCoreError();
    models::postTo(self,
                   [rc, label, reason](ControlModel* m) { m->finishConnect(rc, label, reason); });
  }).detach();
}

void ControlModel::finishConnect(int rc, const QString& label, const QString& reason) {
  setConnecting(false);
  if (rc != 0) {
    // The core's reason ("密码错误", "设备不在线", ...), not only that it failed.
    setStatus(models::withReason(QStringLiteral("连接失败"), reason));
    return;
  }
  setConnected(true);
  setConnectedId(label);
  setStatus(filesOnly_ ? QStringLiteral("已连接（仅文件通道）")
                       : QStringLiteral("已连接 ") + label);
  zvo_control_set_frame_cb(nullptr, &onCoreFrame, bridge_.get());
  zvo_control_set_msg_cb(nullptr, &onCoreMessage, bridge_.get());
  callbacksRegistered_ = true;
  bridge_->frameCount = 0;
  statsTimer_->stop();
  statsTimer_->start();
  clipTimer_->stop();
  clipTimer_->start();
  if (!filesOnly_) {
    if (windowHost_ != nullptr) windowHost_->open(this);
  } else {
    setFilesPendingSend(true);
  }
}

void ControlModel::connectDevice(const AccountDevice& device) {
  if (connected_ || connecting_) {
    setStatus(QStringLiteral("已有会话进行中，请先断开"));
    return;
  }
  setFilesOnly(false);
  setUseServer(true);
  setRemoteId(device.id);
  setRemotePwd(QString());
  connect();
}

void ControlModel::sendFilesToDevice(const AccountDevice& device) {
  if (connected_ || connecting_) {
    setStatus(QStringLiteral("已有会话进行中，请先断开"));
    return;
  }
  setFilesOnly(true);
  setUseServer(true);
  setRemoteId(device.id);
  setRemotePwd(QString());
  connect();
}

void ControlModel::disconnect() {
  zvo_control_disconnect();  // also unregisters both callbacks
  callbacksRegistered_ = false;
  // The queue stops before its next file; what it still reports is dropped.
  if (queue_) queue_->go = false;
  queue_.reset();
  transferTimer_->stop();
  setTransfer(std::nullopt);
  setConnected(false);
  setFilesOnly(false);
  setStatus(QStringLiteral("未连接"));
  frameSlot_->clear();
  stopTimers();
  if (windowHost_ != nullptr) windowHost_->close();
}

void ControlModel::stopTimers() {
  clipTimer_->stop();
  statsTimer_->stop();
}

// ---- events ----

void ControlModel::send(const QString& json) {
  if (!connected_) return;
  if (zvo_control_send_event(nullptr, json.toUtf8().constData()) == 0) emit eventSent(json);
}

QString ControlModel::keyText(quint16 keyCode, bool down, quint64 flags) {
  return QString::fromStdString(zarvo::protocol::key_text({keyCode, down, flags}));
}

QString ControlModel::qualityText(quint32 width) {
  return QString::fromStdString(zarvo::protocol::quality_text(width));
}

void ControlModel::sendKey(quint16 keyCode, bool down, quint64 flags) {
  send(keyText(keyCode, down, flags));
}

void ControlModel::sendCombo(quint16 keyCode, quint64 flags) {
  sendKey(keyCode, true, flags);
  // The timer is the model's child: nothing happens when the model is gone.
  QTimer::singleShot(50, this, [this, keyCode, flags] { sendKey(keyCode, false, flags); });
}

void ControlModel::sendQuality(quint32 width) { send(qualityText(width)); }

// ---- statistics and clipboard ----

void ControlModel::statisticsTick() {
  setRtt(zvo_control_rtt_ms(nullptr));
  setFps(bridge_->frameCount.load());
  logLine(QStringLiteral("[UI] fps=") + QString::number(fps_) + QStringLiteral(" rtt=") +
          QString::number(static_cast<qint64>(rtt_)) + QStringLiteral("ms"));
  bridge_->frameCount = 0;
  if (!connected_) {
    stopTimers();
    return;
  }
  // The host left ("bye", its channel closed, or silence): end the session here too, so the
  // window closes and a new connection can be made.
  if (zvo_control_is_open() == 0) {
    logLine(QStringLiteral("[主控] 会话已结束（对方断开）"));
    disconnect();
    setStatus(QStringLiteral("对方已断开连接"));
  }
}

void ControlModel::clipboardTick() {
  if (!connected_) return;
  const std::optional<QString> text = models::clipboardText();
  if (!text || text->isEmpty()) return;
  if (lastClipText_ && *lastClipText_ == *text) return;
  // Remembered only once the core took it (see ShareModel::tick).
  if (zvo_control_send_event(nullptr, models::clipMessage(*text).constData()) == 0) {
    lastClipText_ = *text;
  }
}

void ControlModel::onMessage(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return;
  const std::optional<QString> clip = models::clipTextOf(doc.object());
  if (!clip || (lastClipText_ && *lastClipText_ == *clip)) return;
  // Remember first: the next tick then finds the clipboard equal and sends nothing back.
  lastClipText_ = *clip;
  models::setClipboardText(*clip);
  setStatus(QStringLiteral("收到剪贴板：") + TextCut::firstChars(*clip, 20) + QStringLiteral("…"));
  logLine(QStringLiteral("[主控][剪贴板] 已写入本机: ") + TextCut::firstChars(*clip, 40));
}

// ---- files ----

QStringList ControlModel::expandItem(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return {};
  if (!info.isDir()) return {path};
  QStringList files;
  const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
  const QDir root(path);
  // Hidden files too; links are listed but not descended into, and count as what they point to.
  QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    const QString joined = prefix + root.relativeFilePath(full);
    const QFileInfo f(joined);
    if (f.exists() && !f.isDir()) files.append(joined);
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ControlModel::pickAndSendFiles() {
  if (!connected_) return;
  if (!picker_) return;
  const QStringList chosen = picker_();
  // The dialog runs its own event loop: the session may have ended meanwhile.
  if (!connected_) return;
  sendPaths(chosen);
}

void ControlModel::sendPaths(const QStringList& paths) {
  if (!connected_) return;
  QStringList files;
  for (const QString& p : paths) files += expandItem(p);
  if (files.isEmpty()) return;
  const auto n = static_cast<int>(files.size());

  if (queue_) {
    if (const std::optional<int> count = queue_->join(files)) {
      setStatus(QStringLiteral("已加入发送队列：") + QString::number(n) +
                QStringLiteral(" 个文件（共 ") + QString::number(*count) + QStringLiteral(" 个）"));
      if (transfer_) {
        FileTransferState t = *transfer_;
        t.count = *count;
        setTransfer(t);
      }
      return;
    }
  }

  setStatus(n < 2 ? QStringLiteral("发送文件中…")
                  : QStringLiteral("发送 ") + QString::number(n) + QStringLiteral(" 个文件…"));
  auto queue = std::make_shared<Queue>();
  queue->files.assign(files.cbegin(), files.cend());
  queue->count = n;
  queue_ = queue;
  QPointer<ControlModel> self(this);
  std::thread([self, queue, sendLock = sendLock_] {
    // A queue left by a disconnect may still be in its last send: one send at a time.
    std::lock_guard one(*sendLock);
    // Posted work of this queue acts only while it is still the model's queue.
    auto post = [self, queue](auto fn) {
      models::postTo(self, [queue, fn = std::move(fn)](ControlModel* m) mutable {
        if (m->queue_ == queue) fn(m);
      });
    };
    int sent = 0;
    bool failed = false;
    while (const auto item = queue->next()) {
      const QString path = item->first;
      const int count = item->second;
      const QFileInfo info(path);
      const QString name = info.fileName();
      const qint64 size = info.size();
      const int index = sent + 1;
      post([name, index, count, size](ControlModel* m) {
        m->setTransfer(FileTransferState{name, index, count, 0, size, 0});
        m->startProgressPoll();
      });
      const int rc = zvo_control_send_file(nullptr, QFile::encodeName(path).constData());
      post([](ControlModel* m) { m->transferTimer_->stop(); });
      if (rc != 0) {
        const QString reason = models::lastCoreError();
        queue->close();
        // A send cut short by a disconnect is no failure to report.
        if (queue->go) {
          post([name, reason](ControlModel* m) {
            m->setStatus(QStringLiteral("发送失败：") + name +
                         (reason.isEmpty() ? QString()
                                           : QStringLiteral("（") + reason + QStringLiteral("）")));
          });
          failed = true;
        }
        break;
      }
      ++sent;
    }
    post([sent, failed](ControlModel* m) {
      m->queue_.reset();
      m->queueFinished(sent, failed);
    });
  }).detach();
}

void ControlModel::startProgressPoll() {
  lastPollSent_ = 0;
  lastPollTime_.restart();
  transferTimer_->stop();
  transferTimer_->start();
}

void ControlModel::progressTick() {
  if (!transfer_) return;
  uint64_t sent = 0;
  uint64_t total = 0;
  if (zvo_control_file_progress(&sent, &total) != 1) return;
  FileTransferState next = *transfer_;
  const double dt = static_cast<double>(lastPollTime_.nsecsElapsed()) / 1e9;
  if (dt > 0) {
    next.speed = static_cast<double>(static_cast<qint64>(sent) - lastPollSent_) / dt;
    lastPollSent_ = static_cast<qint64>(sent);
    lastPollTime_.restart();
  }
  next.sent = static_cast<qint64>(sent);
  if (total != 0) next.total = static_cast<qint64>(total);
  setTransfer(next);
}

void ControlModel::queueFinished(int sent, bool failed) {
  transferTimer_->stop();
  setTransfer(std::nullopt);
  if (failed) return;  // the failure status stays; no notification
  if (!connected_) return;
  setStatus(sent < 2
                ? QStringLiteral("文件已发送")
                : QStringLiteral("已发送 ") + QString::number(sent) + QStringLiteral(" 个文件"));
  Notifier::post(
      QStringLiteral("zar_vo 文件传输"),
      sent < 2 ? QStringLiteral("文件发送完成")
               : QStringLiteral("已发送 ") + QString::number(sent) + QStringLiteral(" 个文件"));
}
