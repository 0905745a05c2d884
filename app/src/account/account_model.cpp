#include "account/account_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

#include "prefs/app_prefs.h"
#include "support/identity.h"
#include "support/network.h"
#include "support/text_cut.h"

namespace {

using TextCut::trimBlank;

QString stringMember(const QJsonObject& o, const char* key) {
  QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString() : QString();
}

// (HTTP status or 0 without an HTTP answer, body when it is a JSON object)
std::pair<int, std::optional<QJsonObject>> answerOf(QNetworkReply* reply) {
  const QVariant st = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = st.isValid() ? st.toInt() : 0;
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return {status, std::nullopt};
  return {status, doc.object()};
}

}  // namespace

AccountDevice AccountDevice::fromJson(const QJsonObject& o) {
  AccountDevice d;
  d.id = stringMember(o, "id");
  d.name = stringMember(o, "name");
  d.plat = stringMember(o, "plat");
  d.ver = stringMember(o, "ver");
  d.tempPwd = stringMember(o, "temp_pwd");
  const QJsonValue online = o.value(QLatin1String("online"));
  d.online = online.isBool() && online.toBool();
  const QJsonValue seen = o.value(QLatin1String("last_seen"));
  d.lastSeen = seen.isDouble() ? seen.toDouble() : 0;
  return d;
}

AccountEvents* AccountEvents::instance() {
  static AccountEvents* events = new AccountEvents;  // lives as long as the process
  return events;
}

AccountModel::AccountModel(QObject* parent) : QObject(parent) {}

QString AccountModel::baseUrl(const QString& serverUrl) { return ServerUrls::httpBase(serverUrl); }

QList<AccountDevice> AccountModel::sorted(QList<AccountDevice> devices) {
  std::stable_sort(devices.begin(), devices.end(),
                   [](const AccountDevice& a, const AccountDevice& b) {
                     if (a.online != b.online) return a.online;
                     return a.name < b.name;
                   });
  return devices;
}

void AccountModel::restore() {
  const std::optional<QString> token = AppPrefs::knownAccountToken();
  if (!token) {
    // The credential store did not answer: the login is not lost, it is asked for again later.
    setMessage(QStringLiteral("系统凭据存储无响应，稍后再读取登录信息"));
    QTimer::singleShot(kRestoreRetryMs, this, [this] {
      if (loggedIn_) return;
      if (!AppPrefs::knownAccountToken()) {
        setMessage(QStringLiteral("系统凭据存储仍无响应，未能读取登录信息"));
        return;
      }
      setMessage(QString());
      restore();
    });
    return;
  }
  if (token->isEmpty()) return;
  setLoggedIn(true);
  setUsername(AppPrefs::accountName());
  refreshDevices();
  startAutoRefresh();
}

void AccountModel::login() { loginWith(QStringLiteral("登录中…")); }

void AccountModel::loginWith(const QString& busyText) {
  sendAuth(QStringLiteral("/api/user/login"),
           QJsonObject{{QStringLiteral("name"), trimBlank(inputName_)},
                       {QStringLiteral("password"), inputPwd_}},
           busyText);
}

void AccountModel::registerAccount() {
  if (trimBlank(inputInvite_).isEmpty()) {
    setMessage(QStringLiteral("请输入邀请码"));
    return;
  }
  sendAuth(QStringLiteral("/api/user/register"),
           QJsonObject{{QStringLiteral("name"), trimBlank(inputName_)},
                       {QStringLiteral("password"), inputPwd_},
                       {QStringLiteral("invite"), trimBlank(inputInvite_)}},
           QStringLiteral("注册中…"));
}

void AccountModel::sendAuth(const QString& path, const QJsonObject& body, const QString& busyText) {
  if (busy_) return;
  if (TextCut::charCount(trimBlank(inputName_)) < 3 || TextCut::charCount(inputPwd_) < 6) {
    setMessage(QStringLiteral("用户名 ≥3 位、密码 ≥6 位"));
    return;
  }
  const QUrl url(baseUrl(AppPrefs::serverUrl()) + path, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
    setMessage(QStringLiteral("服务器地址无效"));
    return;
  }
  setBusy(true);
  setMessage(busyText);
  QNetworkRequest req(url);
  req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  req.setTransferTimeout(kRequestTimeoutMs);
  QNetworkReply* reply =
      Network::shared()->post(req, QJsonDocument(body).toJson(QJsonDocument::Compact));
  const bool isLogin = path.endsWith(QLatin1String("login"));
  QPointer<AccountModel> self(this);
  connect(reply, &QNetworkReply::finished, reply, [self, reply, isLogin] {
    reply->deleteLater();
    auto [status, obj] = answerOf(reply);
    if (!self) return;
    self->setBusy(false);
    if (status != 200) {
      const QJsonValue err = obj ? obj->value(QLatin1String("error")) : QJsonValue();
      self->setMessage(err.isString() ? err.toString()
                                      : QStringLiteral("请求失败（%1）").arg(status));
      return;
    }
    if (isLogin) {
      self->loginSucceeded(obj.value_or(QJsonObject()));
    } else {
      self->loginWith(QStringLiteral("注册成功，自动登录…"));
    }
  });
}

void AccountModel::loginSucceeded(const QJsonObject& body) {
  AppPrefs::setAccountToken(stringMember(body, "token"));
  AppPrefs::setAccountName(stringMember(body, "name"));
  setLoggedIn(true);
  setUsername(AppPrefs::accountName());
  setMessage(QString());
  setInputPwd(QString());
  refreshDevices();
  startAutoRefresh();
  emit AccountEvents::instance()->zarvoAccountChanged();
}

void AccountModel::refreshDevices() {
  const QString token = AppPrefs::accountToken();
  if (token.isEmpty()) return;
  const QUrl url(baseUrl(AppPrefs::serverUrl()) + QStringLiteral("/api/user/devices"),
                 QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return;
  QNetworkRequest req(url);
  req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  req.setTransferTimeout(kRequestTimeoutMs);
  QNetworkReply* reply = Network::shared()->get(req);
  QPointer<AccountModel> self(this);
  connect(reply, &QNetworkReply::finished, reply, [self, reply] {
    reply->deleteLater();
    auto [status, obj] = answerOf(reply);
    if (status == 401) {
      AppPrefs::clearAccount();
      if (!self) return;
      self->setLoggedIn(false);
      self->setDevices({});
      self->setMessage(QStringLiteral("登录已过期，请重新登录"));
      return;
    }
    if (status != 200 || !obj) return;
    const QJsonValue list = obj->value(QLatin1String("devices"));
    if (!list.isArray()) return;
    QList<AccountDevice> devices;
    for (const QJsonValue& v : list.toArray()) {
      if (!v.isObject()) return;
      devices.append(AccountDevice::fromJson(v.toObject()));
    }
    if (self) self->setDevices(sorted(std::move(devices)));
  });
}

void AccountModel::startAutoRefresh() {
  delete refreshTimer_;
  refreshTimer_ = new QTimer(this);  // owned by the model: no tick outlives it
  refreshTimer_->setInterval(kRefreshIntervalMs);
  connect(refreshTimer_, &QTimer::timeout, this, [this] {
    if (loggedIn_) refreshDevices();
  });
  refreshTimer_->start();
}

void AccountModel::logout() {
  AppPrefs::clearAccount();
  setLoggedIn(false);
  setUsername(QString());
  setDevices({});
  setMessage(QString());
  delete refreshTimer_;
  refreshTimer_ = nullptr;
  emit AccountEvents::instance()->zarvoAccountChanged();
}

#define ZARVO_SETTER(Name, field, Type, signal) \
  void AccountModel::Name(Type v) {             \
    if (field == v) return;                     \
    field = v;                                  \
    emit signal();                              \
  }
ZARVO_SETTER(setInputName, inputName_, const QString&, inputNameChanged)
ZARVO_SETTER(setInputPwd, inputPwd_, const QString&, inputPwdChanged)
ZARVO_SETTER(setInputInvite, inputInvite_, const QString&, inputInviteChanged)
ZARVO_SETTER(setIsRegistering, isRegistering_, bool, isRegisteringChanged)
ZARVO_SETTER(setLoggedIn, loggedIn_, bool, loggedInChanged)
ZARVO_SETTER(setUsername, username_, const QString&, usernameChanged)
ZARVO_SETTER(setDevices, devices_, const QList<AccountDevice>&, devicesChanged)
ZARVO_SETTER(setBusy, busy_, bool, busyChanged)
ZARVO_SETTER(setMessage, message_, const QString&, messageChanged)
#undef ZARVO_SETTER
