// AccountModel against a small account API on loopback.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <map>

#include "account/account_model.h"
#include "prefs/app_prefs.h"
#include "prefs/secret_store.h"
#include "test_support.h"

namespace {

using testsupport::FakeHttpServer;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

class MemoryStore : public SecretStore {
 public:
  ReadResult read(const QString& key) override {
    auto it = values.find(key);
    return it == values.end() ? ReadResult{Status::NotFound, {}}
                              : ReadResult{Status::Found, it->second};
  }
  bool write(const QString& key, const QString& value) override {
    values[key] = value;
    return true;
  }
  std::map<QString, QString> values;
};

QJsonObject dev(const char* id, const char* name, bool online) {
  return {{"id", id},        {"name", name},     {"plat", "linux"},          {"ver", "1.0"},
          {"temp_pwd", "p"}, {"online", online}, {"last_seen", 1700000000.5}};
}

HttpResponse json(int status, const QJsonObject& o) {
  return {status, QJsonDocument(o).toJson(QJsonDocument::Compact)};
}

// The account API as the model expects it.
HttpResponse accountApi(const HttpRequest& r) {
  const QJsonObject body = QJsonDocument::fromJson(r.body).object();
  if (r.path() == "/api/user/register") {
    if (body["invite"].toString() == "good") return json(200, {});
    return json(400, {{"error", "邀请码无效"}});
  }
  if (r.path() == "/api/user/login") {
    const QString name = body["name"].toString();
    if (name == "plain500") return {500, "oops", "text/plain"};
    if (name == "notoken") return json(200, {{"name", "notoken"}});
    if (body["password"].toString() == "secret1" || body["password"].toString() == "      ") {
      return json(200, {{"token", "T-" + name}, {"name", name}});
    }
    return json(401, {{"error", "用户名或密码错误"}});
  }
  if (r.path() == "/api/user/devices") {
    const QByteArray auth = r.headers.value("authorization");
    if (auth == "Bearer T-alice") {
      return json(200, {{"devices", QJsonArray{dev("1", "Beta", true), dev("2", "Alpha", false),
                                               dev("3", "Gamma", true), dev("4", "Beta", true)}}});
    }
    if (auth == "Bearer T-bob") return json(200, {{"devices", QJsonArray{}}});
    if (auth == "Bearer T-broken") return {200, R"({"devices":[{"id":"1"},5]})"};
    return json(401, {{"error", "expired"}});
  }
  return {404, "{}"};
}

class Account : public testing::Test {
 protected:
  void SetUp() override {
    QSettings("zar_vo", "zar_vo").clear();
    AppPrefs::setSecretStore(std::make_unique<MemoryStore>());
    server = std::make_unique<FakeHttpServer>(accountApi);
    AppPrefs::setServerUrl(server->wsUrl());
    model = std::make_unique<AccountModel>();
    changed = std::make_unique<QSignalSpy>(AccountEvents::instance(),
                                           &AccountEvents::zarvoAccountChanged);
  }
  int requestsTo(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : server->requests()) n += r.path() == path ? 1 : 0;
    return n;
  }
  bool settle() {
    return testsupport::waitUntil([&] { return !model->busy(); }, 12000);
  }
  QStringList deviceNames() const {
    QStringList out;
    for (const AccountDevice& d : model->devices()) out << d.name + "#" + d.id;
    return out;
  }
  std::unique_ptr<FakeHttpServer> server;
  std::unique_ptr<AccountModel> model;
  std::unique_ptr<QSignalSpy> changed;
};

TEST_F(Account, InputRulesStopBeforeSending) {
  struct {
    const char* name;
    const char* pwd;
    const char* invite;
    bool registering;
    QString message;
  } cases[] = {
      {" ab", "secret1", "", false, "用户名 ≥3 位、密码 ≥6 位"},
      {"\tab\t", "secret1", "", false, "用户名 ≥3 位、密码 ≥6 位"},
      {"alice", "12345", "", false, "用户名 ≥3 位、密码 ≥6 位"},
      {"alice", "secret1", " \t", true, "请输入邀请码"},
      {"ab", "secret1", "good", true, "用户名 ≥3 位、密码 ≥6 位"},
  };
  for (const auto& c : cases) {
    model->setInputName(c.name);
    model->setInputPwd(c.pwd);
    model->setInputInvite(c.invite);
    c.registering ? model->registerAccount() : model->login();
    EXPECT_EQ(model->message(), c.message) << c.name;
    EXPECT_FALSE(model->busy());
  }
  EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(Account, LoginStoresAccountAndListsDevicesSorted) {
  model->setInputName("  alice\t");
  model->setInputPwd("secret1");
  model->login();
  EXPECT_TRUE(model->busy());
  EXPECT_EQ(model->message(), "登录中…");
  model->login();  // ignored while busy
  ASSERT_TRUE(settle());
  ASSERT_TRUE(testsupport::waitUntil([&] { return model->devices().size() == 4; }));
  EXPECT_EQ(requestsTo("/api/user/login"), 1);
  const HttpRequest login = server->requests()[0];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.headers.value("content-type"), "application/json");
  EXPECT_EQ(QJsonDocument::fromJson(login.body).object(),
            (QJsonObject{{"name", "alice"}, {"password", "secret1"}}));
  EXPECT_TRUE(model->loggedIn());
  EXPECT_EQ(model->username(), "alice");
  EXPECT_EQ(model->message(), "");
  EXPECT_EQ(model->inputPwd(), "");
  EXPECT_EQ(AppPrefs::accountToken(), "T-alice");
  EXPECT_EQ(AppPrefs::accountName(), "alice");
  EXPECT_EQ(changed->count(), 1);
  // Online first, by name, equal names in the server's order.
  EXPECT_EQ(deviceNames(), (QStringList{"Beta#1", "Beta#4", "Gamma#3", "Alpha#2"}));
  const AccountDevice beta = model->devices()[0];
  EXPECT_EQ(beta.plat, "linux");
  EXPECT_EQ(beta.tempPwd, "p");
  EXPECT_DOUBLE_EQ(beta.lastSeen, 1700000000.5);
  auto* timer = model->findChild<QTimer*>();
  ASSERT_TRUE(timer);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 15000);
}

TEST_F(Account, RefusalsShowTheServerTextOrTheStatus) {
  struct {
    const char* name;
    const char* pwd;
    QString message;
  } cases[] = {
      {"alice", "wrong-password", "用户名或密码错误"},
      {"plain500", "secret1", "请求失败（500）"},
  };
  for (const auto& c : cases) {
    model->setInputName(c.name);
    model->setInputPwd(c.pwd);
    model->login();
    ASSERT_TRUE(settle());
    EXPECT_EQ(model->message(), c.message) << c.name;
    EXPECT_FALSE(model->loggedIn());
  }
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
  const quint16 port = probe.serverPort();
  probe.close();
  AppPrefs::setServerUrl(QString("ws://127.0.0.1:%1").arg(port));
  model->setInputPwd("secret1");
  model->login();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->message(), "请求失败（0）");
  EXPECT_EQ(changed->count(), 0);
}

TEST_F(Account, RegisterThenLogsIn) {
  model->setIsRegistering(true);
  model->setInputName("bob");
  model->setInputPwd("      ");  // six spaces are a password, sent as typed
  model->setInputInvite(" good ");
  QStringList messages;
  QObject::connect(model.get(), &AccountModel::messageChanged,
                   [&] { messages << model->message(); });
  model->registerAccount();
  ASSERT_TRUE(testsupport::waitUntil([&] { return model->loggedIn(); }))
      << messages.join(" / ").toStdString() << " requests=" << server->requests().size();
  EXPECT_EQ(messages.mid(0, 2), (QStringList{"注册中…", "注册成功，自动登录…"}));
  const HttpRequest reg = server->requests()[0];
  EXPECT_EQ(QJsonDocument::fromJson(reg.body).object(),
            (QJsonObject{{"name", "bob"}, {"password", "      "}, {"invite", "good"}}));
  EXPECT_EQ(AppPrefs::accountToken(), "T-bob");

  model->logout();
  model->setInputPwd("secret1");
  model->setInputInvite("bad");
  model->registerAccount();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->message(), "邀请码无效");
  EXPECT_FALSE(model->loggedIn());
}

TEST_F(Account, ExpiredTokenLogsOutWithoutNotification) {
  AppPrefs::setAccountToken("T-old");
  AppPrefs::setAccountName("carol");
  model->restore();
  EXPECT_TRUE(model->loggedIn());
  EXPECT_EQ(model->username(), "carol");
  ASSERT_TRUE(testsupport::waitUntil([&] { return !model->loggedIn(); }));
  EXPECT_EQ(model->message(), "登录已过期，请重新登录");
  EXPECT_TRUE(model->devices().isEmpty());
  EXPECT_EQ(AppPrefs::accountToken(), "");
  EXPECT_EQ(AppPrefs::accountName(), "");
  EXPECT_EQ(server->requests()[0].headers.value("authorization"), "Bearer T-old");
  EXPECT_EQ(changed->count(), 0);
}

TEST_F(Account, LoginWithoutTokenAndRestoreWithoutToken) {
  model->restore();
  EXPECT_FALSE(model->loggedIn());
  model->setInputName("notoken");
  model->setInputPwd("secret1");
  model->login();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(model->loggedIn());
  EXPECT_EQ(AppPrefs::accountToken(), "");
  testsupport::waitUntil([] { return false; }, 200);
  EXPECT_EQ(requestsTo("/api/user/devices"), 0);  // nothing to ask with
}

TEST_F(Account, MalformedDeviceListKeepsThePreviousOne) {
  model->setInputName("alice");
  model->setInputPwd("secret1");
  model->login();
  ASSERT_TRUE(testsupport::waitUntil([&] { return model->devices().size() == 4; }));
  AppPrefs::setAccountToken("T-broken");
  model->refreshDevices();
  ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo("/api/user/devices") == 2; }));
  testsupport::waitUntil([] { return false; }, 200);
  EXPECT_EQ(model->devices().size(), 4);
  EXPECT_TRUE(model->loggedIn());
}

TEST_F(Account, LogoutForgetsEverything) {
  model->setInputName("alice");
  model->setInputPwd("secret1");
  model->login();
  ASSERT_TRUE(testsupport::waitUntil([&] { return model->devices().size() == 4; }));
  model->logout();
  EXPECT_FALSE(model->loggedIn());
  EXPECT_EQ(model->username(), "");
  EXPECT_TRUE(model->devices().isEmpty());
  EXPECT_EQ(AppPrefs::accountToken(), "");
  EXPECT_EQ(changed->count(), 2);
  EXPECT_EQ(model->findChild<QTimer*>(), nullptr);
}

TEST_F(Account, AnswersAfterTheModelIsGoneAreHarmless) {
  AppPrefs::setAccountToken("T-old");
  model->restore();
  model.reset();
  ASSERT_TRUE(testsupport::waitUntil([&] { return AppPrefs::accountToken().isEmpty(); }));

  model = std::make_unique<AccountModel>();
  model->setInputName("alice");
  model->setInputPwd("secret1");
  model->login();
  model.reset();
  ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo("/api/user/login") == 1; }));
  testsupport::waitUntil([] { return false; }, 300);
  EXPECT_EQ(changed->count(), 0);
}

TEST_F(Account, SilentServerTimesOutAfterEightSeconds) {
  server->setHandler([](const HttpRequest&) {
    HttpResponse r;
    r.silent = true;
    return r;
  });
  model->setInputName("alice");
  model->setInputPwd("secret1");
  QElapsedTimer t;
  t.start();
  model->login();
  ASSERT_TRUE(testsupport::waitUntil([&] { return !model->busy(); }, 15000));
  EXPECT_GE(t.elapsed(), 7500);
  EXPECT_EQ(model->message(), "请求失败（0）");
}

TEST(AccountUrls, BaseFromSignalingUrl) {
  EXPECT_EQ(AccountModel::baseUrl("wss://a.example:9000"), "https://a.example:9000");
  EXPECT_EQ(AccountModel::baseUrl("ws://10.0.0.5:9000"), "http://10.0.0.5:9000");
}

}  // namespace
