// The models' own rules that need no peer: address parsing, the hand-built control texts, folder
// expansion, the frame slot, input checks, the core's messages, and the share start's failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <atomic>
#include <thread>

#include "common/free_port.h"
#include "models/control_model.h"
#include "models/frame_slot.h"
#include "models/share_model.h"
#include "models_test_support.h"
#include "prefs/app_prefs.h"
#include "support/identity.h"
#include "zarvo.h"

// Readable addresses in failure messages (found by argument lookup).
void PrintTo(const DirectAddress& a, std::ostream* os) {
  *os << a.address.toStdString() << " port " << a.port;
}

namespace {

using modeltest::launchPort;

class Models : public testing::Test {
 protected:
  void SetUp() override {
    QSettings("zar_vo", "zar_vo").clear();
    AppPrefs::clearAccount();
    AppPrefs::setSecurityPwd(QString());
    QGuiApplication::clipboard()->clear();
  }
};

// ---- addresses ----

TEST(LanAddress, WhatCountsAsADirectAddress) {
  struct Case {
    const char* text;
    std::optional<DirectAddress> want;
  };
  const Case cases[] = {
      {"192.168.1.5", DirectAddress{"192.168.1.5", 8900}},
      {"192.168.1.5:8900", DirectAddress{"192.168.1.5", 8900}},
      {"10.0.0.1:9000", DirectAddress{"10.0.0.1", 9000}},
      {" \t127.0.0.1:1 ", DirectAddress{"127.0.0.1", 1}},
      {"[::1]:8900", DirectAddress{"::1", 8900}},
      {"[fe80::1]", DirectAddress{"fe80::1", 8900}},
      {"::1", DirectAddress{"::1", 8900}},
      {"fd00::5:9000", DirectAddress{"fd00::5:9000", 8900}},  // bare IPv6: all of it is address
      // Not addresses: device IDs, names, broken forms.
      {"123456789", std::nullopt},
      {"12345", std::nullopt},
      {"", std::nullopt},
      {"pc.lan", std::nullopt},
      {"pc.lan:8900", std::nullopt},
      {"192.168.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"192.168.1.256", std::nullopt},
      {"192.168.1.5:", std::nullopt},
      {"192.168.1.5:abc", std::nullopt},
      {"192.168.1.5:65536", std::nullopt},
      {"192.168.1.5:+80", std::nullopt},
      {"[::1]8900", std::nullopt},
      {"[::1", std::nullopt},
      {"[zz::1]:80", std::nullopt},
      {"[192.168.1.5]:80", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ControlModel::parseLanAddress(QString::fromUtf8(c.text), 8900), c.want) << c.text;
  }
}

TEST(LanAddress, HostFieldUsesTheLaunchPortUnlessAValidPortFollowsTheColon) {
  struct Case {
    const char* host;
    DirectAddress want;
  };
  const Case cases[] = {
      {"192.168.1.5", {"192.168.1.5", 8900}},
      {"192.168.1.5:9000", {"192.168.1.5", 9000}},
      {"192.168.1.5:+9000", {"192.168.1.5", 9000}},
      {"192.168.1.5:", {"192.168.1.5", 8900}},
      {"192.168.1.5:x", {"192.168.1.5", 8900}},
      {"192.168.1.5:70000", {"192.168.1.5", 8900}},
      {"pc.lan:0", {"pc.lan", 0}},
      {"a:1:2", {"a", 8900}},  // the address never holds a colon
      {"[::1]:9000", {"::1", 9000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ControlModel::splitHost(QString::fromUtf8(c.host), 8900), c.want) << c.host;
  }
}

// ---- control texts ----

TEST(ControlTexts, KeyAndQualityTextsAreCompactWithMembersInOrder) {
  struct Case {
    QString got;
    const char* want;
  };
  const Case cases[] = {
      {ControlModel::keyText(48, true, 1048576), R"({"t":"mk","kc":48,"down":true,"f":1048576})"},
      {ControlModel::keyText(0, false, 0), R"({"t":"mk","kc":0,"down":false,"f":0})"},
      {ControlModel::keyText(65535, false, UINT64_MAX),
       R"({"t":"mk","kc":65535,"down":false,"f":18446744073709551615})"},
      {ControlModel::qualityText(1920), R"({"t":"quality","w":1920})"},
      {ControlModel::qualityText(UINT32_MAX), R"({"t":"quality","w":4294967295})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, QString::fromUtf8(c.want));
}

// ---- folder expansion ----

class Expand : public testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::testRoot() + "/expand";
    QDir(root).removeRecursively();
    QDir().mkpath(root + "/dir/sub");
    QDir().mkpath(root + "/dir/empty/deeper");
    QDir().mkpath(root + "/elsewhere");
    for (const char* f : {"/dir/b.txt", "/dir/.hidden", "/dir/sub/x.bin", "/elsewhere/o.txt"}) {
      QFile file(root + f);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("x");
    }
    ASSERT_TRUE(QFile::link(root + "/dir/b.txt", root + "/dir/link-to-file"));
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/dir/link-to-folder"));
    ASSERT_TRUE(QFile::link(root + "/nothing", root + "/dir/dangling"));
  }
  QString root;
};

TEST_F(Expand, FolderGivesItsFilesHiddenOnesAndLinkedFilesInSortedOrder) {
  const QStringList want{root + "/dir/.hidden", root + "/dir/b.txt", root + "/dir/link-to-file",
                         root + "/dir/sub/x.bin"};
  EXPECT_EQ(ControlModel::expandItem(root + "/dir"), want);
  // A trailing "/" gives no doubled separator.
  EXPECT_EQ(ControlModel::expandItem(root + "/dir/"), want);
}

TEST_F(Expand, FilesNothingAndEmptyFolders) {
  EXPECT_EQ(ControlModel::expandItem(root + "/dir/b.txt"), QStringList{root + "/dir/b.txt"});
  EXPECT_EQ(ControlModel::expandItem(root + "/dir/link-to-file"),
            QStringList{root + "/dir/link-to-file"});
  EXPECT_TRUE(ControlModel::expandItem(root + "/missing").isEmpty());
  EXPECT_TRUE(ControlModel::expandItem(root + "/dir/dangling").isEmpty());
  EXPECT_TRUE(ControlModel::expandItem(root + "/dir/empty").isEmpty());
}

// ---- frame slot ----

TEST(FrameSlotTest, OneDrawRequestUntilTheViewTakesTheFrame) {
  FrameSlot slot;
  int requests = 0;
  slot.setDrawRequest([&] { ++requests; });
  auto frame = [](char fill) {
    return FrameSlot::Frame{std::make_shared<const QByteArray>(16, fill), 2, 2, 8};
  };
  slot.put(frame('a'));
  slot.put(frame('b'));
  EXPECT_EQ(requests, 1);
  auto got = slot.takeForDraw();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->pixels->at(0), 'b');
  EXPECT_EQ(got->width, 2);
  EXPECT_EQ(got->bytesPerRow, 8);
  // The frame stays for repaints; the next put schedules a draw again.
  EXPECT_TRUE(slot.takeForDraw());
  slot.put(frame('c'));
  EXPECT_EQ(requests, 2);
  slot.clear();
  EXPECT_EQ(requests, 3);
  EXPECT_FALSE(slot.takeForDraw());
}

TEST(FrameSlotTest, PutsFromAnotherThreadWhileTheViewDraws) {
  FrameSlot slot;
  std::atomic<int> requests{0};
  slot.setDrawRequest([&] { ++requests; });
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) {
      slot.put({std::make_shared<const QByteArray>(4, static_cast<char>(i)), 1, 1, 4});
    }
  });
  int draws = 0;
  while (draws < 200) {
    if (slot.takeForDraw()) ++draws;
  }
  producer.join();
  auto last = slot.takeForDraw();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pixels->at(0), static_cast<char>(1999));
  EXPECT_GE(requests.load(), 1);
  EXPECT_LE(requests.load(), 2000);
}

// ---- control model without a peer ----

TEST_F(Models, ControlStartsIdleWithTheStoredServer) {
  AppPrefs::setServerUrl("ws://10.1.2.3:9000");
  ControlModel m;
  EXPECT_EQ(m.status(), "未连接");
  EXPECT_FALSE(m.connected());
  EXPECT_FALSE(m.hasTransfer());
  EXPECT_EQ(m.serverURL(), "ws://10.1.2.3:9000");
  m.setServerURL("ws://10.9.9.9:9001");
  EXPECT_EQ(AppPrefs::serverUrl(), "ws://10.9.9.9:9001");
}

TEST_F(Models, MissingInputIsReportedWithoutConnecting) {
  struct Case {
    bool useServer;
    const char* id;
    const char* pwd;
    const char* host;
    bool loggedIn;
    const char* want;
  };
  const Case cases[] = {
      {true, "", "pw", "", false, "请输入设备 ID 和密码（登录同账号后可免密）"},
      {true, " \t", "pw", "", true, "请输入设备 ID 和密码（登录同账号后可免密）"},
      {true, "123456789", "", "", false, "请输入设备 ID 和密码（登录同账号后可免密）"},
      {true, "123456789", " \t ", "", false, "请输入设备 ID 和密码（登录同账号后可免密）"},
      {false, "", "", "", false, "请输入 IP"},
      {false, "", "", " \t", false, "请输入 IP"},
  };
  for (const Case& c : cases) {
    AppPrefs::setAccountToken(c.loggedIn ? "token" : "");
    ControlModel m;
    m.setUseServer(c.useServer);
    m.setRemoteId(QString::fromUtf8(c.id));
    m.setRemotePwd(QString::fromUtf8(c.pwd));
    m.setHost(QString::fromUtf8(c.host));
    m.connect();
    EXPECT_EQ(m.status(), QString::fromUtf8(c.want)) << c.id << "/" << c.host;
    EXPECT_FALSE(m.connecting());
  }
}

TEST_F(Models, FailedConnectionByIdTrimsTheIdAndRemembersNothing) {
  AppPrefs::setAccountToken("token");  // an ID alone is enough to try when logged in
  ControlModel m;
  m.setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(zarvo::test::free_port()));  // refused
  m.setRemoteId("123456789 ");
  m.connect();
  EXPECT_TRUE(m.connecting());
  EXPECT_EQ(m.status(), "连接设备 123456789 …");
  // A second attempt while one runs is ignored; an account device is refused.
  m.connect();
  m.connectDevice(AccountDevice{"555", "other", "", "", "", true, 0});
  EXPECT_EQ(m.status(), "已有会话进行中，请先断开");
  EXPECT_EQ(m.remoteId(), "123456789 ");
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.connecting(); }, 20000));
  // The core's reason, not only that it failed.
  EXPECT_EQ(m.status(), "连接失败：Connection refused");
  EXPECT_FALSE(m.connected());
  EXPECT_TRUE(AppPrefs::savedDevices().isEmpty());
}

TEST_F(Models, DirectConnectionToNobodyFails) {
  const quint16 port = zarvo::test::free_port();
  ControlModel m;
  m.setUseServer(false);
  m.setHost(QStringLiteral(" 127.0.0.1:%1 ").arg(port));
  m.connect();
  EXPECT_EQ(m.status(), QStringLiteral("连接 127.0.0.1:%1 …").arg(port));
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.connecting(); }, 20000));
  EXPECT_EQ(m.status(), "连接失败：Connection refused");
}

TEST_F(Models, EventsAndFilesAreDroppedWhileNotConnected) {
  ControlModel m;
  QSignalSpy sent(&m, &ControlModel::eventSent);
  bool picked = false;
  m.setFilePicker([&] {
    picked = true;
    return QStringList{};
  });
  m.send(R"({"t":"mm","x":0.5,"y":0.5})");
  m.sendKey(48, true, 0);
  m.sendCombo(48, 1048576);
  m.sendQuality(1280);
  m.sendPaths({testsupport::testRoot()});
  m.pickAndSendFiles();
  testsupport::waitUntil([] { return false; }, 200);
  EXPECT_EQ(sent.count(), 0);
  EXPECT_FALSE(picked);
  EXPECT_EQ(m.status(), "未连接");
  EXPECT_FALSE(m.hasTransfer());
}

// ---- messages from the core ----

struct MessageCase {
  const char* text;
  const char* wantStatus;  // nullptr: unchanged
  const char* wantClipboard;
  const char* wantLog = "";  // after "已写入本机: "
};

const MessageCase kClipCases[] = {
    {R"({"t":"clip","text":"hello"})", "收到剪贴板：hello…", "hello", "hello"},
    // Cut by user-perceived characters: 20 in the status, 40 in the log.
    {R"({"text":"ünïcødé 👍🏽 and more than twenty characters","t":"clip","x":1})",
     "收到剪贴板：ünïcødé 👍🏽 and more t…",
     "ünïcødé 👍🏽 and more than twenty characters",
     "ünïcødé 👍🏽 and more than twenty character"},
    {R"({"t":"clip","text":5})", nullptr, ""},
    {R"({"t":"clap","text":"x"})", nullptr, ""},
    {R"(["t","clip"])", nullptr, ""},
    {"not json", nullptr, ""},
    {"", nullptr, ""},
};

TEST_F(Models, ControlShowsAndStoresReceivedClipboardTexts) {
  for (const MessageCase& c : kClipCases) {
    QGuiApplication::clipboard()->clear();
    ControlModel m;
    modeltest::StdoutCapture out;
    m.onMessage(QString::fromUtf8(c.text));
    out.finish();
    EXPECT_EQ(m.status(), c.wantStatus ? QString::fromUtf8(c.wantStatus) : "未连接") << c.text;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.wantClipboard));
    if (c.wantStatus) {
      EXPECT_EQ(out.lines("[主控][剪贴板]"),
                QStringList{"[主控][剪贴板] 已写入本机: " + QString::fromUtf8(c.wantLog)});
    } else {
      EXPECT_TRUE(out.lines("[主控]").isEmpty());
    }
  }
}

TEST_F(Models, ShareShowsClipboardTextsAndReceivedFiles) {
  for (const MessageCase& c : kClipCases) {
    QGuiApplication::clipboard()->clear();
    ShareModel m;
    m.onMessage(QString::fromUtf8(c.text));
    EXPECT_EQ(m.status(), c.wantStatus ? QString::fromUtf8(c.wantStatus) : "未开启") << c.text;
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(c.wantClipboard));
  }
  struct FileCase {
    const char* text;
    const char* wantStatus;
    const char* wantNote;
  };
  const FileCase files[] = {
      {R"({"t":"fx","a":"done","path":"/h/Downloads/zarvo-a b.txt"})",
       "收到文件：/h/Downloads/zarvo-a b.txt", "zar_vo|zar_vo 文件传输|收到文件：zarvo-a b.txt"},
      {R"({"t":"fx","a":"done"})", "收到文件：", "zar_vo|zar_vo 文件传输|收到文件："},
      {R"({"t":"fx","a":"done","path":7})", "收到文件：", "zar_vo|zar_vo 文件传输|收到文件："},
      {R"({"t":"fx","a":"offer","path":"/x"})", nullptr, nullptr},
  };
  for (const FileCase& c : files) {
    modeltest::clearNotifications();
    ShareModel m;
    modeltest::StdoutCapture out;
    m.onMessage(QString::fromUtf8(c.text));
    out.finish();
    EXPECT_EQ(m.status(), c.wantStatus ? QString::fromUtf8(c.wantStatus) : "未开启") << c.text;
    if (c.wantNote) {
      EXPECT_TRUE(testsupport::waitUntil([] { return !modeltest::notifications().isEmpty(); }));
      EXPECT_EQ(modeltest::notifications(), QStringList{QString::fromUtf8(c.wantNote)});
      EXPECT_EQ(out.lines("[被控][文件]"),
                QStringList{"[被控][文件] " + QString::fromUtf8(c.wantStatus).mid(5)});
    } else {
      testsupport::waitUntil([] { return false; }, 200);
      EXPECT_TRUE(modeltest::notifications().isEmpty());
    }
  }
}

TEST_F(Models, ASecondEqualClipboardTextIsIgnored) {
  ShareModel m;
  m.onMessage(R"({"t":"clip","text":"same"})");
  QGuiApplication::clipboard()->setText("changed here");
  m.onMessage(R"({"t":"clip","text":"same"})");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "changed here");
}

// ---- share model without a peer ----

TEST_F(Models, ShareStartsWithStoredSettingsAndTheLaunchPort) {
  struct Case {
    std::optional<quint32> stored;
    quint32 want;
  };
  for (const Case& c : {Case{std::nullopt, 2560}, Case{0, 2560}, Case{1920, 1920}}) {
    QSettings("zar_vo", "zar_vo").clear();
    if (c.stored) AppPrefs::setQualityWidth(*c.stored);
    AppPrefs::setSecurityPwd("fixed-pw");
    ShareModel m;
    EXPECT_EQ(m.maxWidth(), c.want);
    EXPECT_FALSE(m.sharing());
    EXPECT_EQ(m.status(), "未开启");
    EXPECT_EQ(m.port(), launchPort());
    EXPECT_EQ(m.serverURL(), AppPrefs::defaultServerUrl());
    EXPECT_EQ(m.deviceId(), "------");
    EXPECT_EQ(m.password(), "----");
    EXPECT_EQ(m.securityPwd(), "fixed-pw");
    EXPECT_TRUE(m.useServer());
  }
  ShareModel m;
  m.setSecurityPwd("other");
  EXPECT_EQ(AppPrefs::securityPwd(), "other");
}

TEST_F(Models, DeviceIdentityIsKeptAndMadeAnewWhenUnusable) {
  const QString path = AppSupport::logDir() + "/device-uuid";
  QFile::remove(path);
  const QString first = ShareModel::deviceUid();
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(first).hasMatch()) << first.toStdString();
  EXPECT_EQ(ShareModel::deviceUid(), first);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), first.toUtf8());  // no line end
  }
  struct Case {
    QByteArray content;
    bool kept;
  };
  for (const Case& c : {Case{"0123456789abcdef", true}, Case{"0123456789abcde", false},
                        Case{"\xff\xfe not utf-8 at all", false}}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.content);
    f.close();
    const QString uid = ShareModel::deviceUid();
    if (c.kept) {
      EXPECT_EQ(uid.toUtf8(), c.content);
    } else {
      EXPECT_EQ(uid.size(), 32);
      EXPECT_NE(uid, first);
    }
  }
}

TEST_F(Models, DirectStartOnAPortInUseFailsAndChangesNothingElse) {
  QTcpServer taken;
  ASSERT_TRUE(taken.listen(QHostAddress::AnyIPv4, 0));
  ShareModel m;
  m.setUseServer(false);
  m.setPort(taken.serverPort());
  m.start();
  EXPECT_EQ(m.status(), "启动失败：Address already in use");
  EXPECT_FALSE(m.sharing());
  EXPECT_EQ(m.deviceId(), "------");
  EXPECT_EQ(m.password(), "----");
}

TEST_F(Models, ServerStartAgainstNoServerFails) {
  ShareModel m;
  m.setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(zarvo::test::free_port()));
  QStringList seen;
  QObject::connect(&m, &ShareModel::statusChanged, [&] { seen << m.status(); });
  m.start();
  EXPECT_TRUE(m.starting());
  m.start();  // a second start while one is under way does nothing
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.starting(); }, 15000));
  EXPECT_EQ(seen, (QStringList{"连接信令服务器…", "信令服务器连接失败：Connection refused"}));
  EXPECT_FALSE(m.sharing());
  EXPECT_EQ(m.deviceId(), "------");
}

// A server that takes the connection and never answers: the core waits its 5 s for the
// registration while the GUI thread goes on; a stop meanwhile wins over the late answer.
TEST_F(Models, ServerStartRunsOffTheGuiThreadAndAStopMeanwhileWins) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  ShareModel m;
  m.setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(silent.serverPort()));
  QElapsedTimer clock;
  clock.start();
  m.start();
  ASSERT_TRUE(m.starting());
  EXPECT_LT(clock.elapsed(), 1000);
  EXPECT_EQ(m.status(), "连接信令服务器…");
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(100);
  testsupport::waitUntil([] { return false; }, 1000);
  EXPECT_GE(ticks, 5);  // the event loop kept running
  EXPECT_TRUE(m.starting()) << m.status().toStdString();
  m.stop();
  EXPECT_EQ(m.status(), "未开启");
  ASSERT_TRUE(testsupport::waitUntil([&] { return !m.starting(); }, 15000));
  EXPECT_FALSE(m.sharing());
  EXPECT_EQ(m.status(), "未开启");
  EXPECT_EQ(m.deviceId(), "------");
}

// The credential store did not answer: the host must not register without its account's token
// (the server would take the device out of the account), and the silence is not remembered.
TEST_F(Models, ServerStartWaitsForACredentialStoreThatDidNotAnswer) {
  struct SilentOnce : SecretStore {
    int reads = 0;  // of the token
    ReadResult read(const QString& key) override {
      if (key != "account_token") return {Status::NotFound, {}};
      return ++reads == 1 ? ReadResult{Status::TimedOut, {}} : ReadResult{Status::Found, "tok"};
    }
    bool write(const QString&, const QString&) override { return true; }
  };
  auto store = std::make_unique<SilentOnce>();
  SilentOnce* raw = store.get();
  AppPrefs::setSecretStore(std::move(store));
  ShareModel m;
  m.setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(zarvo::test::free_port()));
  m.start();
  EXPECT_FALSE(m.starting());
  EXPECT_FALSE(m.sharing());
  EXPECT_EQ(m.status(), "系统凭据存储无响应，读不到登录信息，请稍后重试");
  EXPECT_EQ(AppPrefs::knownAccountToken(), std::optional<QString>("tok"));
  EXPECT_EQ(raw->reads, 2);
  AppPrefs::setSecretStore(std::make_unique<modeltest::MemoryStore>());
}

}  // namespace
