#include "models/share_model.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QSysInfo>
#include <QUuid>
#include <array>
#include <thread>

#include "account/account_model.h"
#include "models/model_util.h"
#include "prefs/app_prefs.h"
#include "prefs/launch_config.h"
#include "support/identity.h"
#include "support/notifier.h"
#include "support/text_cut.h"
#include "zarvo.h"

using models::logLine;

// Context of the core's message callback: the model, held weakly. Made on the GUI thread and
// never changed, so the core thread only copies it.
struct ShareModel::Bridge {
  QPointer<ShareModel> model;
};

namespace {

void onCoreMessage(void* ctx, const char* text) {
  if (ctx == nullptr || text == nullptr) return;
  const auto* bridge = static_cast<const ShareModel::Bridge*>(ctx);
  const QString copy = QString::fromUtf8(text);
  models::postTo(bridge->model, [copy](ShareModel* m) { m->onMessage(copy); });
}

quint32 storedWidth() {
  const quint32 w = AppPrefs::qualityWidth().value_or(0);
  return w == 0 ? 2560 : w;
}

}  // namespace

ShareModel::ShareModel(QObject* parent)
    : QObject(parent),
      status_(QStringLiteral("未开启")),
      port_(LaunchConfig::shared().port),
      maxWidth_(storedWidth()),
      serverURL_(AppPrefs::serverUrl()),
      deviceId_(QStringLiteral("------")),
      password_(QStringLiteral("----")),
      securityPwd_(AppPrefs::securityPwd()),
      clipTimer_(new QTimer(this)),
      bridge_(std::make_shared<Bridge>()) {
  bridge_->model = this;
  clipTimer_->setInterval(1000);
  QObject::connect(clipTimer_, &QTimer::timeout, this, &ShareModel::tick);
  accountObserver_ =
      QObject::connect(AccountEvents::instance(), &AccountEvents::zarvoAccountChanged, this,
                       &ShareModel::onAccountChanged, Qt::QueuedConnection);
}

ShareModel::~ShareModel() {
  QObject::disconnect(accountObserver_);
  // The core keeps the context without owning it: withdraw it before the model goes. When this
  // returns no delivery with it is running.
  if (callbackRegistered_) zvo_share_set_msg_cb(nullptr, nullptr);
}

void ShareModel::setSharing(bool v) {
  if (sharing_ == v) return;
  sharing_ = v;
  emit sharingChanged();
}
void ShareModel::setStarting(bool v) {
  if (starting_ == v) return;
  starting_ = v;
  emit startingChanged();
}
void ShareModel::setControllerConnected(bool v) {
  if (controllerConnected_ == v) return;
  controllerConnected_ = v;
  emit controllerConnectedChanged();
}
void ShareModel::setStatus(const QString& v) {
  if (status_ == v) return;
  status_ = v;
  emit statusChanged();
}
void ShareModel::setPort(quint16 v) {
  if (port_ == v) return;
  port_ = v;
  emit portChanged();
}
void ShareModel::setMaxWidth(quint32 v) {
  if (maxWidth_ == v) return;
  maxWidth_ = v;
  emit maxWidthChanged();
}
void ShareModel::setServerURL(const QString& v) {
  if (serverURL_ == v) return;
  serverURL_ = v;
  emit serverURLChanged();
}
void ShareModel::setDeviceId(const QString& v) {
  if (deviceId_ == v) return;
  deviceId_ = v;
  emit deviceIdChanged();
}
void ShareModel::setPassword(const QString& v) {
  if (password_ == v) return;
  password_ = v;
  emit passwordChanged();
}
void ShareModel::setSecurityPwd(const QString& v) {
  AppPrefs::setSecurityPwd(v);
  if (securityPwd_ == v) return;
  securityPwd_ = v;
  emit securityPwdChanged();
}
void ShareModel::setUseServer(bool v) {
  if (useServer_ == v) return;
  useServer_ = v;
  emit useServerChanged();
}

QString ShareModel::lanAddress() {
  std::array<char, 64> buf{};
  if (zvo_lan_ip(buf.data(), static_cast<uint32_t>(buf.size())) != 0) {
    return QStringLiteral("127.0.0.1");
  }
  return QString::fromUtf8(buf.data());
}

QString ShareModel::deviceUid() {
  const QString path = QDir(AppSupport::logDir()).filePath(QStringLiteral("device-uuid"));
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) {
    if (auto text = TextCut::decodeUtf8(f.readAll()); text && text->size() > 15) return *text;
  }
  QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
  uid = uid.toLower();
  QSaveFile out(path);  // atomic: a reader never sees half an identity
  if (out.open(QIODevice::WriteOnly)) {
    out.write(uid.toUtf8());
    out.commit();  // a failure is not reported; a new identity is made next time
  }
  return uid;
}

void ShareModel::start() {
  if (sharing_ || starting_) return;
  // The settings window's width and security password apply from the next start.
  setMaxWidth(storedWidth());
  {
    const QString pwd = AppPrefs::securityPwd();
    if (securityPwd_ != pwd) {
      securityPwd_ = pwd;
      emit securityPwdChanged();
    }
  }
  if (!zvo_screen_permission()) {
    zvo_request_screen_permission();
    zvo_screen_warmup();
  }
  if (!zvo_input_permission()) zvo_request_input_permission();

  if (useServer_) {
    startServer();
    return;
  }
  // Controllers must present the direct password: the fixed security password when one is set,
  // else the core's random one.
  const QByteArray fixed = securityPwd_.toUtf8();
  zvo_share_set_direct_password(fixed.isEmpty() ? nullptr : fixed.constData());
  if (zvo_share_start(port_, maxWidth_) != 0) {
    // The core's reason ("Address already in use", ...); the guess only when it gave none.
    const QString reason = models::lastCoreError();
    setStatus(reason.isEmpty() ? QStringLiteral("启动失败（端口被占用？）")
                               : QStringLiteral("启动失败：") + reason);
    return;
  }
  std::array<char, 128> pwd{};
  const bool shown = zvo_share_direct_password(pwd.data(), static_cast<uint32_t>(pwd.size())) == 0;
  setDeviceId(QStringLiteral("直连模式"));
  setPassword(shown ? QString::fromUtf8(pwd.data()) : QStringLiteral("----"));
  setStatus(QStringLiteral("共享中：") + lanAddress() + QLatin1Char(':') + QString::number(port_));
  registerCallback();
  startedSharing();
}

void ShareModel::startedSharing() {
  setSharing(true);
  startClipboardSync();
  if (!zvo_screen_permission()) {
    setStatus(QStringLiteral(
        "信令已启动。请在系统设置「屏幕录制」里勾选 zar_vo，然后退出并重新打开本应用"));
  }
}

void ShareModel::startServer() {
  // Registered without the account's token, the server would take this device out of the
  // account: a credential store that did not answer stops the start instead.
  const std::optional<QString> knownToken = AppPrefs::knownAccountToken();
  if (!knownToken) {
    setStatus(QStringLiteral("系统凭据存储无响应，读不到登录信息，请稍后重试"));
    return;
  }
  setStarting(true);
  setStatus(QStringLiteral("连接信令服务器…"));
  const QByteArray url = serverURL_.toUtf8();
  const QByteArray uid = deviceUid().toUtf8();
  const QByteArray security = securityPwd_.toUtf8();
  const QByteArray token = knownToken->toUtf8();
  QString name = QSysInfo::machineHostName();
  if (name.isEmpty()) name = QStringLiteral("Mac");
  const QByteArray nameBytes = name.toUtf8();
  const QByteArray version = Updater::appVersion().toUtf8();
  const quint32 width = maxWidth_;
  QPointer<ShareModel> self(this);
  // The core waits up to 5 s for the registration; the window stays live meanwhile.
  std::thread([self, url, uid, security, token, nameBytes, version, width] {
    std::array<char, 16> id{};
    std::array<char, 16> pwd{};
    const int32_t rc = zvo_share_start_server(
        url.constData(), width, uid.constData(), security.constData(), token.constData(),
        nameBytes.constData(), version.constData(), id.data(), 16, pwd.data(), 16);
    // The core wrote NUL-terminated texts; never read past the buffers all the same.
    const QString deviceId = QString::fromUtf8(id.data(), qstrnlen(id.data(), id.size()));
    const QString password = QString::fromUtf8(pwd.data(), qstrnlen(pwd.data(), pwd.size()));
    const QString reason = rc == 0 ? QString() : models::lastCoreError();
    models::postTo(self, [rc, deviceId, password, reason](ShareModel* m) {
      m->finishServerStart(rc, deviceId, password, reason);
    });
  }).detach();
}

void ShareModel::finishServerStart(int rc, const QString& id, const QString& pwd,
                                   const QString& reason) {
  setStarting(false);
  if (stopWhenStarted_) {
    stopWhenStarted_ = false;
    restartWhenStarted_ = false;
    // Stopped while the core was registering: the run it started ends here.
    zvo_share_stop();
    setStatus(QStringLiteral("未开启"));
    return;
  }
  if (rc != 0) {
    restartWhenStarted_ = false;
    // The core says "连接信令服务器失败: <why>" when the connection itself failed: the status
    // says that already.
    const QString same = QStringLiteral("连接信令服务器失败: ");
    setStatus(models::withReason(QStringLiteral("信令服务器连接失败"),
                                 reason.startsWith(same) ? reason.mid(same.size()) : reason));
    return;
  }
  Uploader::setServerURL(serverURL_);
  registerCallback();
  setDeviceId(id);
  setPassword(pwd);
  setStatus(QStringLiteral("共享中（服务器 ") + serverURL_ + QStringLiteral("）"));
  startedSharing();
  if (restartWhenStarted_) {
    // Registered with the token of before the login or logout: register anew.
    restartWhenStarted_ = false;
    onAccountChanged();
  }
}

void ShareModel::registerCallback() {
  zvo_share_set_msg_cb(&onCoreMessage, bridge_.get());
  callbackRegistered_ = true;
}

void ShareModel::stop() {
  zvo_share_stop();
  // A start under way is dropped when its answer comes.
  if (starting_) stopWhenStarted_ = true;
  setSharing(false);
  setControllerConnected(false);
  setStatus(QStringLiteral("未开启"));
  clipTimer_->stop();
}

void ShareModel::startClipboardSync() {
  clipTimer_->stop();
  clipTimer_->start();
}

void ShareModel::tick() {
  if (!sharing_) return;
  std::array<char, 256> name{};
  uint64_t done = 0;
  uint64_t total = 0;
  if (zvo_share_file_progress(name.data(), static_cast<uint32_t>(name.size()), &done, &total) ==
          1 &&
      total > 0 && done < total) {
    const QString fileName = QString::fromUtf8(name.data(), qstrnlen(name.data(), name.size()));
    const auto percent = static_cast<qint64>(static_cast<double>(done) / total * 100.0);
    setStatus(QStringLiteral("接收中 ") + fileName + QLatin1Char(' ') + QString::number(percent) +
              QLatin1Char('%'));
  }
  const std::optional<QString> text = models::clipboardText();
  if (!text || text->isEmpty()) return;
  if (lastClipText_ && *lastClipText_ == *text) return;
  // Remembered only once it went out: a text copied before the controller's channel was open
  // is sent on a later tick instead of being taken for sent.
  const QByteArray msg = models::clipMessage(*text);
  if (zvo_share_send_event(msg.constData()) == 0) lastClipText_ = *text;
}

void ShareModel::onMessage(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return;
  const QJsonObject o = doc.object();
  if (const std::optional<QString> clip = models::clipTextOf(o)) {
    if (lastClipText_ && *lastClipText_ == *clip) return;
    // Remember first: the next tick then finds the clipboard equal and sends nothing back.
    lastClipText_ = *clip;
    models::setClipboardText(*clip);
    setStatus(QStringLiteral("收到剪贴板：") + TextCut::firstChars(*clip, 20) +
              QStringLiteral("…"));
    logLine(QStringLiteral("[被控][剪贴板] 已写入本机: ") + TextCut::firstChars(*clip, 40));
    return;
  }
  const QJsonValue t = o.value(QLatin1String("t"));
  const QJsonValue a = o.value(QLatin1String("a"));
  if (t.isString() && t.toString() == QLatin1String("peer") && a.isString()) {
    // A controller's control channel opened or closed.
    const bool open = a.toString() == QLatin1String("open");
    if (!open && a.toString() != QLatin1String("close")) return;
    if (open == controllerConnected_ || (open && !sharing_)) return;
    setControllerConnected(open);
    Notifier::post(QStringLiteral("zar_vo"), open ? QStringLiteral("主控端已连接，正在远程控制本机")
                                                  : QStringLiteral("主控端已断开连接"));
    return;
  }
  if (t.isString() && t.toString() == QLatin1String("fx") && a.isString() &&
      a.toString() == QLatin1String("done")) {
    const QJsonValue p = o.value(QLatin1String("path"));
    const QString path = p.isString() ? p.toString() : QString();
    setStatus(QStringLiteral("收到文件：") + path);
    logLine(QStringLiteral("[被控][文件] ") + path);
    Notifier::post(QStringLiteral("zar_vo 文件传输"),
                   QStringLiteral("收到文件：") + QFileInfo(path).fileName());
  }
}

void ShareModel::onAccountChanged() {
  if (starting_) {
    restartWhenStarted_ = true;
    return;
  }
  if (!sharing_) return;
  // Register anew with the new account token.
  stop();
  start();
}
