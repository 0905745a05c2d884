// The models against the real core as host and controller on loopback and the real zarvo-server
// as a child process. The host sends its test picture and injects into $DISPLAY.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "account/account_model.h"
#include "common/free_port.h"
#include "models/control_model.h"
#include "models/session_window_host.h"
#include "models/share_model.h"
#include "models_test_support.h"
#include "prefs/app_prefs.h"
#include "support/identity.h"
#include "zarvo.h"

namespace {

using modeltest::CoreMessages;
using modeltest::launchPort;
using testsupport::waitUntil;

// Runs the event loop for `ms`.
void idle(int ms) {
  waitUntil([] { return false; }, ms);
}

// Clip messages with this text among the texts a core callback received.
int clipCount(const CoreMessages& msgs, const QString& text) {
  int n = 0;
  for (const std::string& t : msgs.get()) {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(t)).object();
    n += o.value("t") == QStringLiteral("clip") && o.value("text") == text ? 1 : 0;
  }
  return n;
}

QByteArray pattern(qint64 size, char seed) {
  QByteArray b(size, Qt::Uninitialized);
  quint32 x = static_cast<quint8>(seed);
  for (qint64 i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<char>(x >> 16);
  }
  return b;
}

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString downloads(const QString& name) { return modeltest::home() + "/Downloads/zarvo-" + name; }

struct FakeWindowHost : SessionWindowHost {
  void open(ControlModel* model) override { opened.append(model); }
  void close() override { ++closed; }
  QList<ControlModel*> opened;
  int closed = 0;
};

class E2E : public testing::Test {
 protected:
  void SetUp() override {
    QSettings("zar_vo", "zar_vo").clear();
    AppPrefs::clearAccount();
    AppPrefs::setSecurityPwd(QString());
    QGuiApplication::clipboard()->clear();
    modeltest::clearNotifications();
    QDir(modeltest::home() + "/Downloads").removeRecursively();
  }
  void TearDown() override {
    zvo_control_disconnect();
    zvo_share_set_msg_cb(nullptr, nullptr);
    zvo_share_stop();
    EXPECT_EQ(zvo_share_wait_stopped(10000), 0);  // the runs end asynchronously
  }

  // A direct host through the core alone, with a known password; its messages go to hostMsgs.
  quint16 startRawHost(const char* pwd = "raw-pw") {
    zvo_share_set_direct_password(pwd);
    quint16 port = 0;
    for (int i = 0; i < 5 && port == 0; ++i) {
      const quint16 p = zarvo::test::free_port();
      if (zvo_share_start(p, 640) == 0) port = p;
    }
    EXPECT_NE(port, 0);
    zvo_share_set_msg_cb(&CoreMessages::cb, &hostMsgs);
    return port;
  }

  // A direct share of the model on the launch port with a fixed security password.
  void startDirectShare(ShareModel& s, const QString& pwd) {
    AppPrefs::setSecurityPwd(pwd);
    s.setUseServer(false);
    s.start();
    ASSERT_TRUE(s.sharing()) << s.status().toStdString();
  }

  // A start through the server: the registration runs off the GUI thread.
  static void startThroughServer(ShareModel& s) {
    s.start();
    EXPECT_TRUE(s.starting());
    EXPECT_TRUE(waitUntil([&] { return !s.starting(); }, 15000));
  }

  static bool connectDirect(ControlModel& c, const QString& host, const QString& pwd) {
    c.setUseServer(false);
    c.setHost(host);
    c.setRemotePwd(pwd);
    c.connect();
    waitUntil([&] { return !c.connecting(); }, 30000);
    return c.connected();
  }

  CoreMessages hostMsgs;
};

// ---- direct mode ----

TEST_F(E2E, DirectShareShowsItsPasswordAndOnlyControllersThatKnowItGetIn) {
  ShareModel s;
  QStringList statuses;
  QObject::connect(&s, &ShareModel::statusChanged, [&] { statuses << s.status(); });
  startDirectShare(s, "fixed-pw");
  const QString port = QString::number(launchPort());
  EXPECT_EQ(s.deviceId(), "直连模式");
  EXPECT_EQ(s.password(), "fixed-pw");
  EXPECT_EQ(statuses, QStringList{"共享中：" + ShareModel::lanAddress() + ":" + port});

  struct Case {
    bool useServer;
    QString field;  // host, or device ID when useServer
    QString pwd;
    bool connects;
    QString label;
    QString reason = {};  // of a failure
  };
  const Case cases[] = {
      {false, " 127.0.0.1 ", "fixed-pw", true, "127.0.0.1"},  // no colon: the launch port
      {false, "127.0.0.1:", "fixed-pw", true, "127.0.0.1:"},
      {false, "127.0.0.1:x", "fixed-pw", true, "127.0.0.1:x"},
      {false, "127.0.0.1:" + port, "wrong", false, "", "密码错误"},
      {false, "127.0.0.1:" + QString::number(zarvo::test::free_port()), "fixed-pw", false, "",
       "Connection refused"},
      // No password typed: the launch option's, which is not this host's.
      {false, "127.0.0.1", "", false, "", "密码错误"},
      // A LAN address typed as the device ID connects directly.
      {true, "127.0.0.1:" + port, "fixed-pw", true, "127.0.0.1:" + port},
      {true, "127.0.0.1", "fixed-pw", true, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    ControlModel m;
    m.setUseServer(c.useServer);
    (c.useServer ? m.setRemoteId(c.field) : m.setHost(c.field));
    m.setRemotePwd(c.pwd);
    m.connect();
    EXPECT_EQ(m.status(), "连接 " + c.field.trimmed() + " …");
    ASSERT_TRUE(waitUntil([&] { return !m.connecting(); }, 30000));
    EXPECT_EQ(m.connected(), c.connects) << c.field.toStdString() << " " << c.pwd.toStdString();
    if (c.connects) {
      EXPECT_EQ(m.status(), "已连接 " + c.label);
      EXPECT_EQ(m.connectedId(), c.label);
      m.disconnect();
      EXPECT_EQ(m.status(), "未连接");
      idle(500);  // the host notices the end before the next controller comes
    } else {
      EXPECT_EQ(m.status(), "连接失败：" + c.reason) << c.field.toStdString();
    }
  }
  s.stop();
  EXPECT_EQ(s.status(), "未开启");
  EXPECT_FALSE(s.sharing());
  EXPECT_EQ(s.deviceId(), "直连模式");
}

TEST_F(E2E, DirectShareWithoutSecurityPasswordShowsTheRandomOne) {
  ShareModel s;
  startDirectShare(s, "");
  std::array<char, 128> buf{};
  ASSERT_EQ(zvo_share_direct_password(buf.data(), buf.size()), 0);
  EXPECT_EQ(s.password(), QString::fromUtf8(buf.data()));
  EXPECT_GE(s.password().size(), 6);
  s.stop();
  idle(300);

  // The launch option's password is used when none is typed.
  ShareModel s2;
  s2.setPort(zarvo::test::free_port());
  startDirectShare(s2, modeltest::kLaunchPwd);
  EXPECT_EQ(s2.password(), modeltest::kLaunchPwd);
  ControlModel c;
  EXPECT_TRUE(connectDirect(c, QStringLiteral("127.0.0.1:%1").arg(s2.port()), ""))
      << c.status().toStdString();
}

// ---- through the server ----

TEST_F(E2E, ServerShareAndConnectionByIdWithPassword) {
  modeltest::ServerProcess server;
  if (!server.available()) GTEST_SKIP() << "zarvo-server is not built";
  AppPrefs::setServerUrl(server.url());
  ShareModel s;
  QStringList statuses;
  QObject::connect(&s, &ShareModel::statusChanged, [&] { statuses << s.status(); });
  startThroughServer(s);
  ASSERT_TRUE(s.sharing());
  EXPECT_EQ(statuses, (QStringList{"连接信令服务器…", "共享中（服务器 " + server.url() + "）"}));
  const QString id = s.deviceId();
  EXPECT_NE(id, "------");
  EXPECT_FALSE(id.isEmpty());
  EXPECT_NE(s.password(), "----");
  EXPECT_EQ(Uploader::serverURL(), server.url());

  // Wrong password first: refused, nothing remembered.
  {
    ControlModel c;
    c.setRemoteId(id);
    c.setRemotePwd("not-it");
    c.connect();
    ASSERT_TRUE(waitUntil([&] { return !c.connecting(); }, 30000));
    EXPECT_EQ(c.status(), "连接失败：密码错误");
    EXPECT_TRUE(AppPrefs::savedDevices().isEmpty());
  }

  FakeWindowHost windows;
  ControlModel c;
  c.setSessionWindowHost(&windows);
  // Called on the core's thread, just after the frame is in the slot.
  std::atomic<int> draws{0};
  c.frameSlot()->setDrawRequest([&] { ++draws; });
  c.setRemoteId(" " + id + "\t");
  c.setRemotePwd(" " + s.password() + " ");
  c.connect();
  EXPECT_EQ(c.status(), "连接设备 " + id + " …");
  ASSERT_TRUE(waitUntil([&] { return !c.connecting(); }, 30000));
  ASSERT_TRUE(c.connected()) << c.status().toStdString();
  EXPECT_EQ(c.status(), "已连接 设备 " + id);
  EXPECT_EQ(c.connectedId(), "设备 " + id);
  EXPECT_EQ(windows.opened, QList<ControlModel*>{&c});
  EXPECT_EQ(AppPrefs::savedDevices(), (QList<AppPrefs::RemoteDevice>{{id, id}}));

  // Frames of the test picture reach the slot the view draws from.
  std::optional<FrameSlot::Frame> frame;
  ASSERT_TRUE(waitUntil([&] { return (frame = c.frameSlot()->takeForDraw()).has_value(); }, 20000));
  // The request comes after the frame is in the slot: the frame can be taken a moment before.
  EXPECT_TRUE(waitUntil([&] { return draws.load() > 0; }, 5000));
  EXPECT_GT(frame->width, 0);
  EXPECT_EQ(frame->bytesPerRow, frame->width * 4);
  EXPECT_EQ(frame->pixels->size(), qsizetype{frame->bytesPerRow} * frame->height);

  c.disconnect();
  EXPECT_FALSE(c.connected());
  EXPECT_EQ(c.status(), "未连接");
  EXPECT_EQ(windows.closed, 1);
  EXPECT_FALSE(c.frameSlot()->takeForDraw());  // cleared: the view paints black

  s.stop();
  EXPECT_EQ(s.status(), "未开启");
  EXPECT_EQ(s.deviceId(), id);
}

TEST_F(E2E, AccountFlowAndSameAccountWithoutPassword) {
  modeltest::ServerProcess server;
  if (!server.available()) GTEST_SKIP() << "zarvo-server is not built";
  AppPrefs::setServerUrl(server.url());
  QSignalSpy changed(AccountEvents::instance(), &AccountEvents::zarvoAccountChanged);

  AccountModel account;
  account.setInputName("alice");
  account.setInputPwd("secret-pw");
  account.setInputInvite("no-such-code");
  account.registerAccount();
  ASSERT_TRUE(waitUntil([&] { return !account.busy(); }));
  EXPECT_FALSE(account.loggedIn());
  EXPECT_FALSE(account.message().isEmpty());

  account.setInputInvite(server.invite());
  account.registerAccount();
  ASSERT_TRUE(waitUntil([&] { return account.loggedIn(); }));
  EXPECT_EQ(account.username(), "alice");
  EXPECT_FALSE(AppPrefs::accountToken().isEmpty());
  EXPECT_EQ(changed.count(), 1);

  // The host registers with the account's token; the account lists it.
  ShareModel s;
  startThroughServer(s);
  ASSERT_TRUE(s.sharing());
  const QString id = s.deviceId();
  account.refreshDevices();
  ASSERT_TRUE(waitUntil([&] {
    for (const AccountDevice& d : account.devices()) {
      if (d.id == id && d.online) return true;
    }
    return false;
  }));
  const AccountDevice device = account.devices().first();

  // Same account: no password needed.
  FakeWindowHost windows;
  ControlModel c;
  c.setSessionWindowHost(&windows);
  c.connectDevice(device);
  EXPECT_EQ(c.remotePwd(), "");
  ASSERT_TRUE(waitUntil([&] { return !c.connecting(); }, 30000));
  ASSERT_TRUE(c.connected()) << c.status().toStdString();
  EXPECT_EQ(c.status(), "已连接 设备 " + id);
  c.sendFilesToDevice(device);
  EXPECT_EQ(c.status(), "已有会话进行中，请先断开");
  c.disconnect();
  idle(500);

  // Files only: no session window, the picker is asked for.
  QSignalSpy pending(&c, &ControlModel::filesPendingSendChanged);
  c.sendFilesToDevice(device);
  ASSERT_TRUE(waitUntil([&] { return !c.connecting(); }, 30000));
  ASSERT_TRUE(c.connected()) << c.status().toStdString();
  EXPECT_EQ(c.status(), "已连接（仅文件通道）");
  EXPECT_TRUE(c.filesOnly());
  EXPECT_TRUE(c.filesPendingSend());
  EXPECT_EQ(windows.opened.size(), 1);
  const QString file = testsupport::testRoot() + "/only/note.txt";
  writeFile(file, "hello host");
  c.setFilesPendingSend(false);
  c.setFilePicker([&] { return QStringList{file}; });
  c.pickAndSendFiles();
  ASSERT_TRUE(waitUntil([&] { return c.status() == "文件已发送"; }, 30000))
      << c.status().toStdString();
  // Sent means handed to the channel; the host has it a moment later.
  ASSERT_TRUE(waitUntil([&] { return s.status().startsWith("收到文件"); }, 30000))
      << s.status().toStdString();
  EXPECT_EQ(readFile(downloads("note.txt")), "hello host");
  c.disconnect();
  EXPECT_FALSE(c.filesOnly());

  // An expired token: logged out at the next device list.
  AppPrefs::setAccountToken("expired-token");
  account.refreshDevices();
  ASSERT_TRUE(waitUntil([&] { return !account.loggedIn(); }));
  EXPECT_EQ(account.message(), "登录已过期，请重新登录");
  EXPECT_TRUE(AppPrefs::accountToken().isEmpty());
  EXPECT_EQ(changed.count(), 1);

  // Logging in again while sharing makes the host register anew.
  QStringList statuses;
  QObject::connect(&s, &ShareModel::statusChanged, [&] { statuses << s.status(); });
  account.setInputPwd("secret-pw");
  account.login();
  ASSERT_TRUE(waitUntil([&] { return account.loggedIn(); }));
  ASSERT_TRUE(waitUntil([&] { return statuses.size() >= 3; }));
  EXPECT_EQ(statuses,
            (QStringList{"未开启", "连接信令服务器…", "共享中（服务器 " + server.url() + "）"}));
  EXPECT_TRUE(s.sharing());

  // Logged out, an ID without a password is not enough.
  account.logout();
  idle(300);
  ControlModel c2;
  c2.setRemoteId(id);
  c2.connect();
  EXPECT_EQ(c2.status(), "请输入设备 ID 和密码（登录同账号后可免密）");
}

TEST_F(E2E, AccountListRefreshesByItselfAndLoginWhileNotSharingStartsNothing) {
  modeltest::ServerProcess server;
  if (!server.available()) GTEST_SKIP() << "zarvo-server is not built";
  AppPrefs::setServerUrl(server.url());
  ShareModel idleShare;
  AccountModel account;
  account.setInputName("bob");
  account.setInputPwd("secret-pw");
  account.setInputInvite(server.invite());
  account.registerAccount();
  ASSERT_TRUE(waitUntil([&] { return account.loggedIn(); }));
  idle(300);
  EXPECT_FALSE(idleShare.sharing());
  EXPECT_EQ(idleShare.status(), "未开启");

  ShareModel s;
  startThroughServer(s);
  ASSERT_TRUE(s.sharing());
  auto listed = [&](bool online) {
    for (const AccountDevice& d : account.devices()) {
      if (d.id == s.deviceId() && d.online == online) return true;
    }
    return false;
  };
  // No explicit refresh: the 15-second one finds the host, and later finds it gone.
  ASSERT_TRUE(waitUntil([&] { return listed(true); }, 20000));
  s.stop();
  ASSERT_TRUE(waitUntil([&] { return listed(false); }, 20000));
}

// ---- files ----

TEST_F(E2E, FolderIsSentFileByFileWithProgress) {
  ShareModel s;
  startDirectShare(s, "pw");
  QStringList hostStatuses;
  QObject::connect(&s, &ShareModel::statusChanged, [&] { hostStatuses << s.status(); });
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, "127.0.0.1", "pw")) << c.status().toStdString();

  const QString dir = testsupport::testRoot() + "/send";
  const QByteArray big = pattern(6 * 1024 * 1024, 'x');
  writeFile(dir + "/b.txt", "bee");
  writeFile(dir + "/.hidden", "secret");
  writeFile(dir + "/sub/x.bin", big);
  QList<FileTransferState> states;
  QObject::connect(&c, &ControlModel::transferChanged, [&] {
    if (c.transfer()) states.append(*c.transfer());
  });
  c.sendPaths({dir});
  EXPECT_EQ(c.status(), "发送 3 个文件…");
  ASSERT_TRUE(waitUntil([&] { return c.status() == "已发送 3 个文件"; }, 60000))
      << c.status().toStdString();
  EXPECT_FALSE(c.hasTransfer());

  QStringList order;
  for (const FileTransferState& t : states) {
    const QString key = QStringLiteral("%1 %2/%3").arg(t.name).arg(t.index).arg(t.count);
    if (order.isEmpty() || order.last() != key) order << key;
  }
  EXPECT_EQ(order, (QStringList{".hidden 1/3", "b.txt 2/3", "x.bin 3/3"}));
  bool sawProgress = false;
  for (const FileTransferState& t : states) {
    if (t.name == "x.bin") {
      EXPECT_EQ(t.total, big.size());
      EXPECT_LE(t.sent, t.total);
      if (t.sent > 0 && t.speed > 0) sawProgress = true;
    }
  }
  EXPECT_TRUE(sawProgress);
  ASSERT_TRUE(waitUntil([] {
    return modeltest::notifications().contains("zar_vo|zar_vo 文件传输|已发送 3 个文件");
  }));
  // The host saw each file arrive (the sender is done when the last chunk left, a little
  // before the host has written it).
  ASSERT_TRUE(waitUntil([&] { return s.status() == "收到文件：" + downloads("x.bin"); }));
  ASSERT_TRUE(waitUntil([] {
    return modeltest::notifications().contains("zar_vo|zar_vo 文件传输|收到文件：zarvo-x.bin");
  }));
  EXPECT_EQ(readFile(downloads(".hidden")), "secret");
  EXPECT_EQ(readFile(downloads("b.txt")), "bee");
  EXPECT_EQ(readFile(downloads("x.bin")), big);

  // One file: its own texts.
  c.sendPaths({dir + "/b.txt"});
  EXPECT_EQ(c.status(), "发送文件中…");
  ASSERT_TRUE(waitUntil([&] { return c.status() == "文件已发送"; }, 30000));
  ASSERT_TRUE(waitUntil(
      [] { return modeltest::notifications().contains("zar_vo|zar_vo 文件传输|文件发送完成"); }));
}

TEST_F(E2E, FilesChosenDuringATransferJoinTheQueueAndArriveIntact) {
  ShareModel s;
  startDirectShare(s, "pw");
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, "127.0.0.1", "pw")) << c.status().toStdString();
  const QString dir = testsupport::testRoot() + "/queue";
  const QByteArray big = pattern(40 * 1024 * 1024, 'q');
  writeFile(dir + "/first/big.bin", big);
  writeFile(dir + "/later/one.txt", "one");
  writeFile(dir + "/later/two.txt", pattern(300 * 1000, 't'));
  QList<FileTransferState> states;
  QObject::connect(&c, &ControlModel::transferChanged, [&] {
    if (c.transfer()) states.append(*c.transfer());
  });

  c.sendPaths({dir + "/first"});
  EXPECT_EQ(c.status(), "发送文件中…");
  // The second choice comes while the big file is on its way.
  ASSERT_TRUE(waitUntil(
      [&] { return c.transfer() && c.transfer()->sent > 0 && c.transfer()->sent < big.size() / 2; },
      30000));
  c.sendPaths({dir + "/later"});
  EXPECT_EQ(c.status(), "已加入发送队列：2 个文件（共 3 个）");
  ASSERT_TRUE(c.transfer());
  EXPECT_EQ(c.transfer()->name, "big.bin");
  EXPECT_EQ(c.transfer()->count, 3);

  ASSERT_TRUE(waitUntil([&] { return c.status() == "已发送 3 个文件"; }, 90000))
      << c.status().toStdString();
  QStringList order;
  for (const FileTransferState& t : states) {
    const QString key = QStringLiteral("%1 %2/%3").arg(t.name).arg(t.index).arg(t.count);
    if (order.isEmpty() || order.last() != key) order << key;
  }
  EXPECT_EQ(order, (QStringList{"big.bin 1/1", "big.bin 1/3", "one.txt 2/3", "two.txt 3/3"}));
  // One file at a time: each arrives whole and unmixed.
  ASSERT_TRUE(waitUntil([&] { return readFile(downloads("two.txt")).size() == 300 * 1000; }));
  EXPECT_EQ(readFile(downloads("big.bin")), big);
  EXPECT_EQ(readFile(downloads("one.txt")), "one");
  EXPECT_EQ(readFile(downloads("two.txt")), pattern(300 * 1000, 't'));
  ASSERT_TRUE(waitUntil([] {
    return modeltest::notifications().contains("zar_vo|zar_vo 文件传输|已发送 3 个文件");
  }));
}

TEST_F(E2E, AControllerComingAndGoingIsNotifiedOnTheHost) {
  ShareModel s;
  startDirectShare(s, "pw");
  EXPECT_FALSE(s.controllerConnected());
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, "127.0.0.1", "pw")) << c.status().toStdString();
  ASSERT_TRUE(waitUntil([&] { return s.controllerConnected(); }, 10000));
  ASSERT_TRUE(waitUntil([] {
    return modeltest::notifications().contains("zar_vo|zar_vo|主控端已连接，正在远程控制本机");
  }));
  c.disconnect();
  ASSERT_TRUE(waitUntil([&] { return !s.controllerConnected(); }, 15000));
  ASSERT_TRUE(waitUntil(
      [] { return modeltest::notifications().contains("zar_vo|zar_vo|主控端已断开连接"); }));
  EXPECT_EQ(modeltest::notifications().size(), 2);
}

TEST_F(E2E, HostShowsTheProgressOfAFileBeingReceived) {
  ShareModel s;
  startDirectShare(s, "pw");
  QStringList hostStatuses;
  QObject::connect(&s, &ShareModel::statusChanged, [&] { hostStatuses << s.status(); });
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, "127.0.0.1", "pw")) << c.status().toStdString();
  // Large enough to be on the way across one of the host's one-second polls. The name shown
  // is the received file's.
  const QString file = testsupport::testRoot() + "/big/big.bin";
  writeFile(file, pattern(48 * 1024 * 1024, 'b'));
  QElapsedTimer took;
  took.start();
  c.sendPaths({file});
  ASSERT_TRUE(waitUntil([&] { return s.status() == "收到文件：" + downloads("big.bin"); }, 90000))
      << c.status().toStdString();
  QStringList progress;
  for (const QString& st : hostStatuses) {
    if (st.startsWith("接收中 ")) progress << st;
  }
  ASSERT_FALSE(progress.isEmpty()) << "transfer took " << took.elapsed() << " ms";
  for (const QString& st : progress) {
    const auto m = QRegularExpression(R"(^接收中 zarvo-big\.bin (\d+)%$)").match(st);
    ASSERT_TRUE(m.hasMatch()) << st.toStdString();
    EXPECT_LT(m.captured(1).toInt(), 100);
  }
}

TEST_F(E2E, SecondOfThreeFilesFailsAndTheThirdIsNotSent) {
  ShareModel s;
  startDirectShare(s, "pw");
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, "127.0.0.1", "pw")) << c.status().toStdString();
  const QString dir = testsupport::testRoot() + "/fail";
  writeFile(dir + "/a.txt", "first");
  writeFile(dir + "/c.txt", "third");
  // A socket exists and is not a folder, but cannot be opened for reading.
  QLocalServer sock;
  ASSERT_TRUE(sock.listen(dir + "/b.sock"));

  c.sendPaths({dir});
  EXPECT_EQ(c.status(), "发送 3 个文件…");
  ASSERT_TRUE(waitUntil(
      [&] { return c.status().startsWith("发送失败：b.sock") && !c.hasTransfer(); }, 30000))
      << c.status().toStdString();
  idle(1500);
  // The file's name and the core's reason.
  EXPECT_TRUE(QRegularExpression("^发送失败：b\\.sock（.+）$").match(c.status()).hasMatch())
      << c.status().toStdString();
  EXPECT_TRUE(c.connected());
  EXPECT_EQ(readFile(downloads("a.txt")), "first");
  EXPECT_FALSE(QFile::exists(downloads("c.txt")));
  for (const QString& n : modeltest::notifications()) {
    EXPECT_FALSE(n.contains("已发送") || n.contains("文件发送完成")) << n.toStdString();
  }
}

// ---- clipboard ----

TEST_F(E2E, ControllerClipboardGoesToTheHostOnceAndComesBackWithoutEcho) {
  const quint16 port = startRawHost();
  QGuiApplication::clipboard()->setText("from controller");  // on the clipboard before connecting
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, QStringLiteral("127.0.0.1:%1").arg(port), "raw-pw"));
  ASSERT_TRUE(waitUntil([&] { return clipCount(hostMsgs, "from controller") == 1; }, 5000));
  idle(2500);
  EXPECT_EQ(clipCount(hostMsgs, "from controller"), 1);

  ASSERT_EQ(zvo_share_send_event(R"({"t":"clip","text":"from host"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return c.status() == "收到剪贴板：from host…"; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "from host");
  idle(2500);
  EXPECT_EQ(clipCount(hostMsgs, "from host"), 0);

  QGuiApplication::clipboard()->setText("second");
  ASSERT_TRUE(waitUntil([&] { return clipCount(hostMsgs, "second") == 1; }, 5000));
}

TEST_F(E2E, HostClipboardGoesToTheControllerOnceAndComesBackWithoutEcho) {
  ShareModel s;
  startDirectShare(s, "pw");
  // Copied while no controller is there: the text is not taken for sent, and goes out once a
  // controller's channel is open, exactly once.
  QGuiApplication::clipboard()->setText("from host");
  idle(1500);
  CoreMessages ctl;
  ASSERT_EQ(zvo_control_connect_pwd("127.0.0.1", launchPort(), "pw"), 0);
  zvo_control_set_msg_cb(nullptr, &CoreMessages::cb, &ctl);
  ASSERT_TRUE(waitUntil([&] { return clipCount(ctl, "from host") == 1; }, 10000));
  idle(2500);
  EXPECT_EQ(clipCount(ctl, "from host"), 1);

  ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"clip","text":"from controller"})"), 0);
  ASSERT_TRUE(waitUntil([&] { return s.status() == "收到剪贴板：from controller…"; }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "from controller");
  idle(2500);
  EXPECT_EQ(clipCount(ctl, "from controller"), 0);
}

// ---- statistics, keys, lifetime ----

TEST_F(E2E, StatisticsLineOnceASecondStopsAfterDisconnect) {
  const quint16 port = startRawHost();
  const QString host = QStringLiteral("127.0.0.1:%1").arg(port);
  ControlModel c;
  int maxFps = 0;
  QObject::connect(&c, &ControlModel::fpsChanged, [&] { maxFps = std::max(maxFps, c.fps()); });
  modeltest::StdoutCapture out;
  const bool first = connectDirect(c, host, "raw-pw");
  const int atConnect = out.lines("[UI] fps=").size();
  idle(3500);
  const int whileUp = out.lines("[UI] fps=").size() - atConnect;
  c.disconnect();
  const int atDisconnect = out.lines("[UI] fps=").size();
  idle(2500);
  const int afterDisconnect = out.lines("[UI] fps=").size() - atDisconnect;
  idle(500);
  const bool second = connectDirect(c, host, "raw-pw");
  const int atSecond = out.lines("[UI] fps=").size();
  idle(3500);
  const int whileUpAgain = out.lines("[UI] fps=").size() - atSecond;
  const QStringList all = out.lines("[UI] fps=");
  out.finish();

  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_GE(whileUp, 2);
  EXPECT_LE(whileUp, 4);
  EXPECT_EQ(afterDisconnect, 0);
  EXPECT_GE(whileUpAgain, 2);
  EXPECT_LE(whileUpAgain, 4);  // one timer, not two
  for (const QString& l : all) {
    EXPECT_TRUE(QRegularExpression(R"(^\[UI\] fps=\d+ rtt=\d+ms$)").match(l).hasMatch())
        << l.toStdString();
  }
  EXPECT_GT(maxFps, 0);
}

TEST_F(E2E, HostThatLeavesEndsTheSessionInTheModel) {
  const quint16 port = startRawHost();
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, QStringLiteral("127.0.0.1:%1").arg(port), "raw-pw"));
  zvo_share_stop();
  EXPECT_TRUE(waitUntil([&] { return !c.connected(); }, 15000)) << c.status().toStdString();
  EXPECT_EQ(c.status(), QStringLiteral("对方已断开连接"));
}

TEST_F(E2E, KeysCombosAndQualityGoOutAsTheirTexts) {
  const quint16 port = startRawHost();
  ControlModel c;
  ASSERT_TRUE(connectDirect(c, QStringLiteral("127.0.0.1:%1").arg(port), "raw-pw"));
  QElapsedTimer clock;
  clock.start();
  QList<std::pair<qint64, QString>> sent;
  QObject::connect(&c, &ControlModel::eventSent, [&](const QString& j) {
    sent.append({clock.elapsed(), j});
  });
  constexpr quint64 kCommand = 1u << 20;
  c.sendCombo(48, kCommand);  // Command-Tab
  ASSERT_TRUE(waitUntil([&] { return sent.size() == 2; }, 2000));
  EXPECT_EQ(sent[0].second, R"({"t":"mk","kc":48,"down":true,"f":1048576})");
  EXPECT_EQ(sent[1].second, R"({"t":"mk","kc":48,"down":false,"f":1048576})");
  EXPECT_GE(sent[1].first - sent[0].first, 45);

  sent.clear();
  c.sendKey(0, true, 0);
  c.sendKey(0, false, 0);
  c.sendQuality(1280);
  ASSERT_EQ(sent.size(), 3);
  EXPECT_EQ(sent[0].second, R"({"t":"mk","kc":0,"down":true,"f":0})");
  EXPECT_EQ(sent[1].second, R"({"t":"mk","kc":0,"down":false,"f":0})");
  EXPECT_EQ(sent[2].second, R"({"t":"quality","w":1280})");
  EXPECT_EQ(AppPrefs::qualityWidth(), 0u);  // a request to the host, not a setting

  // A combo whose release is still due when the session ends sends nothing more.
  sent.clear();
  c.sendCombo(48, kCommand);
  c.disconnect();
  idle(200);
  EXPECT_EQ(sent.size(), 1);
}

TEST_F(E2E, ModelsGoingAwayWhileTheCoreStillRuns) {
  // Controller model destroyed while frames and messages flow: its callbacks are withdrawn.
  const quint16 port = startRawHost();
  auto c = std::make_unique<ControlModel>();
  c->frameSlot()->setDrawRequest([] {});
  ASSERT_TRUE(connectDirect(*c, QStringLiteral("127.0.0.1:%1").arg(port), "raw-pw"));
  ASSERT_TRUE(waitUntil([&] { return c->frameSlot()->takeForDraw().has_value(); }, 20000));
  std::shared_ptr<FrameSlot> slot = c->frameSlot();
  ASSERT_EQ(zvo_share_send_event(R"({"t":"clip","text":"late"})"), 0);
  c.reset();
  idle(1000);
  EXPECT_EQ(zvo_control_is_open(), 1);  // the session itself goes on
  zvo_control_disconnect();
  zvo_share_stop();
  idle(500);

  // Share model destroyed while sharing: a later message reaches nobody.
  auto s = std::make_unique<ShareModel>();
  startDirectShare(*s, "pw");
  ASSERT_EQ(zvo_control_connect_pwd("127.0.0.1", launchPort(), "pw"), 0);
  s.reset();
  ASSERT_EQ(zvo_control_send_event(nullptr, R"({"t":"clip","text":"nobody"})"), 0);
  idle(1000);
  EXPECT_NE(QGuiApplication::clipboard()->text(), "nobody");
}

}  // namespace
