// Preferences (plain keys, remembered devices, secrets and their move into the credential store)
// and the launch configuration.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QUrl>
#include <QVariantList>
#include <map>

#include "prefs/app_prefs.h"
#include "prefs/launch_config.h"
#include "prefs/secret_store.h"
#include "prefs/settings_guard.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------- LaunchConfig

struct LaunchCase {
  const char* name;
  QStringList args;  // after the program path
  LaunchConfig want;
};

LaunchConfig with(std::function<void(LaunchConfig&)> f) {
  LaunchConfig c;
  f(c);
  return c;
}

class LaunchConfigTable : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchConfigTable, Parses) {
  const LaunchCase& c = GetParam();
  QStringList args{QStringLiteral("/opt/zar_vo.app/Contents/MacOS/zarvo")};
  args += c.args;
  LaunchConfig got = LaunchConfig::parse(args);
  EXPECT_EQ(got.autoShare, c.want.autoShare);
  EXPECT_EQ(got.autoConnectHost, c.want.autoConnectHost);
  EXPECT_EQ(got.autoConnectId, c.want.autoConnectId);
  EXPECT_EQ(got.autoConnectPwd, c.want.autoConnectPwd);
  EXPECT_EQ(got.token, c.want.token);
  EXPECT_EQ(got.sendFile, c.want.sendFile);
  EXPECT_EQ(got.server, c.want.server);
  EXPECT_EQ(got.updateNow, c.want.updateNow);
  EXPECT_EQ(got.port, c.want.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchConfigTable,
    testing::Values(
        LaunchCase{"none", {}, {}},
        LaunchCase{
            "share_twice", {"--share", "--share"}, with([](auto& c) { c.autoShare = true; })},
        LaunchCase{"update", {"--update"}, with([](auto& c) { c.updateNow = true; })},
        LaunchCase{"port", {"--port", "5901"}, with([](auto& c) { c.port = 5901; })},
        LaunchCase{"port_plus", {"--port", "+5900"}, with([](auto& c) { c.port = 5900; })},
        LaunchCase{"port_too_big", {"--port", "70000"}, {}},
        LaunchCase{"port_word", {"--port", "abc"}, {}},
        LaunchCase{"port_empty", {"--port", ""}, {}},
        LaunchCase{"port_spaces", {"--port", " 80"}, {}},
        LaunchCase{"port_last", {"--port", "1", "--port"}, {}},
        LaunchCase{"all_values",
                   {"--connect", "10.0.0.2:8900", "--connect-id", "123456", "--pwd", "pw",
                    "--token", "tk", "--sendfile", "/tmp/a b", "--server", "ws://h:1"},
                   with([](auto& c) {
                     c.autoConnectHost = "10.0.0.2:8900";
                     c.autoConnectId = "123456";
                     c.autoConnectPwd = "pw";
                     c.token = "tk";
                     c.sendFile = "/tmp/a b";
                     c.server = "ws://h:1";
                   })},
        LaunchCase{"value_kept_verbatim", {"--pwd", " x ", "--token", ""}, with([](auto& c) {
                     c.autoConnectPwd = " x ";
                     c.token = "";
                   })},
        LaunchCase{
            "server_last", {"--share", "--server"}, with([](auto& c) { c.autoShare = true; })},
        LaunchCase{"value_last_clears_earlier", {"--token", "a", "--token"}, {}},
        LaunchCase{"value_starting_with_dashes", {"--pwd", "--share"}, with([](auto& c) {
                     c.autoConnectPwd = "--share";
                   })},
        LaunchCase{"last_occurrence_wins",
                   {"--connect-id", "1", "--connect-id", "2"},
                   with([](auto& c) { c.autoConnectId = "2"; })},
        LaunchCase{"unknown_and_case", {"-psn_0_1234", "--SHARE", "--update"}, with([](auto& c) {
                     c.updateNow = true;
                   })}),
    [](const testing::TestParamInfo<LaunchCase>& i) { return std::string(i.param.name); });

TEST(LaunchConfig, ProgramPathIsNotAnOption) {
  EXPECT_TRUE(LaunchConfig::parse({"--share"}).autoShare);  // index 0 is compared as well
  EXPECT_FALSE(LaunchConfig::parse({"/usr/bin/zarvo"}).autoShare);
}

// ---------------------------------------------------------------- AppPrefs

class FakeSecretStore : public SecretStore {
 public:
  bool available = true;
  std::map<QString, QString> values;
  int reads = 0;
  ReadResult read(const QString& key) override {
    ++reads;
    if (!available) return {};
    auto it = values.find(key);
    if (it == values.end()) return {Status::NotFound, {}};
    return {Status::Found, it->second};
  }
  bool write(const QString& key, const QString& value) override {
    if (!available) return false;
    values[key] = value;
    return true;
  }
};

QSettings plain() { return QSettings(QStringLiteral("zar_vo"), QStringLiteral("zar_vo")); }

class Prefs : public testing::Test {
 protected:
  void SetUp() override {
    plain().clear();
    auto s = std::make_unique<FakeSecretStore>();
    store = s.get();
    AppPrefs::setSecretStore(std::move(s));
  }
  // A new process: what was in memory is gone, the credential store keeps its values.
  void restart() {
    auto s = std::make_unique<FakeSecretStore>(*store);
    store = s.get();
    AppPrefs::setSecretStore(std::move(s));
  }
  FakeSecretStore* store = nullptr;
};

TEST_F(Prefs, AbsentValues) {
  EXPECT_EQ(AppPrefs::serverUrl(), AppPrefs::defaultServerUrl());
  EXPECT_TRUE(AppPrefs::defaultServerUrl().startsWith("ws://"));
  EXPECT_EQ(AppPrefs::qualityWidth(), 0u);
  EXPECT_EQ(AppPrefs::securityPwd(), "");
  EXPECT_EQ(AppPrefs::accountToken(), "");
  EXPECT_EQ(AppPrefs::accountName(), "");
  EXPECT_TRUE(AppPrefs::savedDevices().isEmpty());
}

TEST_F(Prefs, PlainValuesSurvive) {
  AppPrefs::setServerUrl("wss://example.org:9000");
  AppPrefs::setQualityWidth(3840);
  AppPrefs::setAccountName("alice");
  EXPECT_EQ(AppPrefs::serverUrl(), "wss://example.org:9000");
  EXPECT_EQ(AppPrefs::qualityWidth(), 3840u);
  EXPECT_EQ(AppPrefs::accountName(), "alice");
  AppPrefs::setServerUrl("");
  EXPECT_EQ(AppPrefs::serverUrl(), "");  // stored empty is not absent
}

TEST_F(Prefs, QualityWidthOutsideU32IsNeverPassedOn) {
  struct {
    QVariant stored;
    std::optional<quint32> want;
  } cases[] = {
      {2560, 2560u},
      {QString("1600"), 1600u},
      {qlonglong(4294967295LL), 4294967295u},
      {-1, std::nullopt},
      {qlonglong(4294967296LL), std::nullopt},
      {QString("wide"), std::nullopt},
  };
  for (const auto& c : cases) {
    plain().setValue("quality_width", c.stored);
    EXPECT_EQ(AppPrefs::qualityWidth(), c.want) << c.stored.toString().toStdString();
  }
}

TEST_F(Prefs, SavedDevicesReadingRules) {
  using Map = QVariantMap;
  struct {
    const char* name;
    QVariant stored;
    QList<AppPrefs::RemoteDevice> want;
  } cases[] = {
      {"normal",
       QVariantList{Map{{"id", "1"}, {"name", "a"}}, Map{{"id", "2"}, {"name", "b"}}},
       {{"1", "a"}, {"2", "b"}}},
      {"number_value_spoils_all",
       QVariantList{Map{{"id", "1"}, {"name", "a"}}, Map{{"id", 5}}},
       {}},
      {"not_a_map", QVariantList{Map{{"id", "1"}}, QString("x")}, {}},
      {"not_a_list", QString("123"), {}},
      {"empty_id_skipped",
       QVariantList{Map{{"id", ""}, {"name", "x"}}, Map{{"id", "2"}}},
       {{"2", "2"}}},
      {"missing_id_skipped", QVariantList{Map{{"name", "x"}}}, {}},
      {"only_id", QVariantList{Map{{"id", "123456"}}}, {{"123456", "123456"}}},
      {"empty_name_stays", QVariantList{Map{{"id", "7"}, {"name", ""}}}, {{"7", ""}}},
  };
  for (const auto& c : cases) {
    plain().setValue("saved_devices", c.stored);
    EXPECT_EQ(AppPrefs::savedDevices(), c.want) << c.name;
  }
}

TEST_F(Prefs, SaveDeviceKeepsMostRecentFirstAndOnce) {
  AppPrefs::saveDevice("111111", "111111");
  AppPrefs::saveDevice("222222", "222222");
  AppPrefs::saveDevice("111111", "office");
  QList<AppPrefs::RemoteDevice> want{{"111111", "office"}, {"222222", "222222"}};
  EXPECT_EQ(AppPrefs::savedDevices(), want);
  // Stored as maps with exactly "id" and "name".
  const QVariantList raw = plain().value("saved_devices").toList();
  ASSERT_EQ(raw.size(), 2);
  EXPECT_EQ(raw[0].toMap(), (QVariantMap{{"id", "111111"}, {"name", "office"}}));
}

// Qt hands "@Variant(...)" values to QDataStream, which reserves whatever element count it reads.
TEST(SettingsGuard, SerializedValuesQtWouldTrustAreFound) {
  struct {
    const char* name;
    QByteArray file;
    bool safe;
  } cases[] = {
      {"plain values", "[General]\nserver_url=ws://h:1\nquality_width=1280\n", true},
      {"literal at sign", "[General]\naccount_name=@@alice\nx=@ByteArray(abc)\n", true},
      {"list of 1.8 billion variants",
       "[General]\nsaved_devices=@Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n", false},
      {"count in a map", "[General]\nk=@Variant(\\0\\0\\0\\b\\xff\\xff\\xff\\xff)\n", false},
      {"at sign escaped", "[General]\nk=\\x40Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n", false},
      {"at sign in octal", "[General]\nk=\\100Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n", false},
      {"quoted", "[General]\nk=\"@Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\"\n", false},
      {"second element of a list", "[General]\nk=a, @Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n", false},
      {"carried over a line end", "[General]\nk=\"x\n\", @Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n",
       false},
      {"a picture", "[General]\nk=@Variant(\\0\\0\\0\\x45\\0\\0\\0\\0)\n", false},
      {"a date", "[General]\nk=@DateTime(\\0\\0\\0\\0)\n", false},
      {"string longer than its bytes", "[General]\nk=@Variant(\\0\\0\\0\\n\\0\\0\\x10\\0)\n",
       false},
      {"small map of strings",
       "[General]\nk=@Variant("
       "\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0i\\0\\0\\0\\n\\0\\0\\0\\x2\\0\\x31)\n",
       true},
      {"number in a map",
       "[General]\nk=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0i\\0\\0\\0\\x2\\0\\0\\0\\x5)"
       "\n",
       true},
      {"comment", "[General]\n;k=@Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(AppPrefs::settingsFileIsSafe(c.file), c.safe) << c.name;
}

TEST_F(Prefs, WhatTheShellWritesPassesTheGuard) {
  AppPrefs::setSavedDevices({{"123456789", "办公室, \"A\""}, {"987654321", "home"}});
  AppPrefs::setServerUrl("ws://127.0.0.1:9000");
  plain().sync();
  QFile f(plain().fileName());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(AppPrefs::settingsFileIsSafe(f.readAll()));
  QList<AppPrefs::RemoteDevice> want{{"123456789", "办公室, \"A\""}, {"987654321", "home"}};
  EXPECT_EQ(AppPrefs::savedDevices(), want);
}

TEST_F(Prefs, DamagedFileIsSetAsideAndDefaultsApply) {
  AppPrefs::setServerUrl("ws://127.0.0.1:9000");
  plain().sync();
  const QString path = plain().fileName();
  const QByteArray damaged =
      "[General]\nserver_url=ws://kept:1\nsaved_devices=@Variant(\\0\\0\\0\\t\\x6e\\0\\0\\0)\n";
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  }
  EXPECT_TRUE(AppPrefs::savedDevices().isEmpty());
  EXPECT_EQ(AppPrefs::serverUrl(), AppPrefs::defaultServerUrl());
  QFile aside(path + ".bad");
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), damaged);       // nothing lost: the file is kept beside
  AppPrefs::saveDevice("111111", "office");  // and the shell writes a new one
  EXPECT_EQ(AppPrefs::savedDevices().size(), 1);
  QFile::remove(path + ".bad");
}

TEST_F(Prefs, SecretsGoToTheCredentialStoreOnly) {
  AppPrefs::setSecurityPwd("1234");
  AppPrefs::setAccountToken("tok-1");
  EXPECT_EQ(store->values["security_pwd"], "1234");
  EXPECT_EQ(store->values["account_token"], "tok-1");
  EXPECT_FALSE(plain().contains("security_pwd"));
  EXPECT_FALSE(plain().contains("account_token"));
  restart();
  EXPECT_EQ(AppPrefs::securityPwd(), "1234");
  EXPECT_EQ(AppPrefs::accountToken(), "tok-1");
}

TEST_F(Prefs, LegacyPlainSecretsMoveOnFirstRead) {
  struct {
    const char* key;
    QString (*read)();
  } cases[] = {{"security_pwd", AppPrefs::securityPwd}, {"account_token", AppPrefs::accountToken}};
  for (const auto& c : cases) {
    plain().setValue(c.key, "legacy-value");
    restart();
    EXPECT_EQ(c.read(), "legacy-value") << c.key;
    EXPECT_FALSE(plain().contains(c.key)) << c.key;
    EXPECT_EQ(store->values[c.key], "legacy-value") << c.key;
    restart();
    EXPECT_EQ(c.read(), "legacy-value") << c.key;
  }
}

TEST_F(Prefs, WithoutStoreSecretsLiveInMemoryAndLegacyValueIsNotLost) {
  store->available = false;
  plain().setValue("account_token", "legacy");
  testing::internal::CaptureStdout();
  EXPECT_EQ(AppPrefs::accountToken(), "legacy");
  AppPrefs::setSecurityPwd("5678");
  EXPECT_EQ(AppPrefs::securityPwd(), "5678");
  const std::string out = testing::internal::GetCapturedStdout();
  // One line says so, once.
  const std::string line = "系统凭据存储不可用";
  ASSERT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line, out.find(line) + 1), std::string::npos) << out;
  // Nothing new reaches the plain store; the old value stays until it is replaced.
  EXPECT_FALSE(plain().contains("security_pwd"));
  EXPECT_EQ(plain().value("account_token").toString(), "legacy");
  AppPrefs::setAccountToken("fresh");
  EXPECT_FALSE(plain().contains("account_token"));
  EXPECT_EQ(AppPrefs::accountToken(), "fresh");
}

TEST_F(Prefs, AStoreThatDoesNotAnswerIsAskedAgainAndItsSilenceIsNotNone) {
  struct Slow : SecretStore {
    int silentReads = 1;
    ReadResult read(const QString&) override {
      if (silentReads-- > 0) return {Status::TimedOut, {}};
      return {Status::Found, "tok"};
    }
    bool write(const QString&, const QString&) override { return true; }
  };
  AppPrefs::setSecretStore(std::make_unique<Slow>());
  testing::internal::CaptureStdout();
  EXPECT_EQ(AppPrefs::knownAccountToken(), std::nullopt);
  EXPECT_EQ(AppPrefs::secretStoreState(), AppPrefs::SecretStoreState::Unknown);
  EXPECT_EQ(AppPrefs::knownAccountToken(), std::optional<QString>("tok"));
  EXPECT_EQ(AppPrefs::accountToken(), "tok");
  EXPECT_EQ(AppPrefs::secretStoreState(), AppPrefs::SecretStoreState::Available);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("系统凭据存储无响应"), std::string::npos) << out;
  // Not the warning that the store is missing.
  EXPECT_EQ(out.find("系统凭据存储不可用"), std::string::npos) << out;
}

TEST_F(Prefs, StoreStateFollowsWhatTheStoreAnswers) {
  EXPECT_EQ(AppPrefs::secretStoreState(), AppPrefs::SecretStoreState::Unknown);
  EXPECT_EQ(AppPrefs::securityPwd(), "");
  EXPECT_EQ(AppPrefs::secretStoreState(), AppPrefs::SecretStoreState::Available);
  store->available = false;
  testing::internal::CaptureStdout();
  AppPrefs::setAccountToken("t");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(AppPrefs::secretStoreState(), AppPrefs::SecretStoreState::Unavailable);
  EXPECT_TRUE(AppPrefs::secretStoreWarning().contains("gnome-keyring"));
}

TEST_F(Prefs, SessionWindowsAreRememberedPerDevice) {
  const AppPrefs::SessionWindowState a{1000, 640, false};
  const AppPrefs::SessionWindowState b{1600, 900, true};
  // Labels as the sessions name them: spaces, CJK, colons and slashes are kept apart.
  AppPrefs::setSessionWindow("设备 123456", a);
  AppPrefs::setSessionWindow("[fe80::1]:8900", b);
  AppPrefs::setSessionWindow("a/b", b);
  EXPECT_EQ(AppPrefs::sessionWindow("设备 123456"), a);
  EXPECT_EQ(AppPrefs::sessionWindow("[fe80::1]:8900"), b);
  EXPECT_EQ(AppPrefs::sessionWindow("a/b"), b);
  EXPECT_EQ(AppPrefs::sessionWindow("a"), std::nullopt);
  EXPECT_EQ(AppPrefs::sessionWindow("设备 654321"), std::nullopt);
  // Damaged values read as nothing stored.
  for (const char* bad : {"wide", "0x600", "800x", "-5x600", "800x600x2", ""}) {
    QSettings s = plain();
    s.beginGroup("session_windows/" + QString::fromLatin1(QUrl::toPercentEncoding("设备 1")));
    s.setValue("size", QString::fromLatin1(bad));
    s.endGroup();
    EXPECT_EQ(AppPrefs::sessionWindow("设备 1"), std::nullopt) << bad;
  }
}

TEST_F(Prefs, StoreIsAskedOncePerSecret) {
  store->values["security_pwd"] = "9";
  restart();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AppPrefs::securityPwd(), "9");
  EXPECT_EQ(store->reads, 1);
}

TEST_F(Prefs, ClearAccountLeavesEmptyValues) {
  AppPrefs::setAccountToken("t");
  AppPrefs::setAccountName("bob");
  AppPrefs::clearAccount();
  EXPECT_EQ(AppPrefs::accountToken(), "");
  EXPECT_EQ(AppPrefs::accountName(), "");
  EXPECT_TRUE(plain().contains("account_name"));
  EXPECT_EQ(store->values["account_token"], "");
}

// The real credential store with no session bus: reports itself unavailable at once and never
// falls back to a file.
TEST(KeychainStore, NoSessionBusMeansUnavailable) {
  auto ks = makeKeychainSecretStore();
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(ks->read("security_pwd").status, SecretStore::Status::Unavailable);
  EXPECT_FALSE(ks->write("security_pwd", "do-not-store-me"));
  EXPECT_LT(t.elapsed(), 6000);
  QDirIterator it(testsupport::testRoot(), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("do-not-store-me")) << f.fileName().toStdString();
  }
}

}  // namespace
