// The main window: its panes' texts, enabled states and bindings to real models (no connection is
// made unless a case asks for one, and then only to a closed loopback port), the account area
// against a loopback account API, the start-up actions, and the settings window from the menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <memory>

#include "account/account_model.h"
#include "app/test_support.h"
#include "models/control_model.h"
#include "models/share_model.h"
#include "prefs/app_prefs.h"
#include "prefs/secret_store.h"
#include "windows/connect_pane.h"
#include "windows/content_view.h"
#include "windows/main_window.h"
#include "windows/settings_view.h"
#include "windows_test_support.h"

namespace {

using testsupport::waitUntil;

// A loopback port with nothing listening: connections to it fail at once.
quint16 closedPort() {
  QTcpServer s;
  // Port 0 lets the system pick a free port. The number is read while the server still listens;
  // the destructor then closes the socket, and that is what leaves the port without a listener.
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

// Fixture for a ContentView over real share, control and account models. A case stores the
// preferences it needs, calls make(), then drives the widgets by object name and compares them
// with the models, or the other way round.
class MainViewTest : public testing::Test {
 protected:
  // Preferences are reached through static AppPrefs calls, so they outlive a fixture. Without the
  // reset, a token stored by one case could log in the next one.
  void SetUp() override { wintest::resetPrefs(); }

  // Builds fresh models and a view over them from the given start-up config. Preferences that must
  // count as already stored, such as a login, have to be set before this call and before
  // onAppear().
  ContentView* make(LaunchConfig config = {}) {
    share_ = std::make_unique<ShareModel>();
    control_ = std::make_unique<ControlModel>();
    account_ = std::make_unique<AccountModel>();
    view_ = std::make_unique<ContentView>(share_.get(), control_.get(), account_.get(), config);
    // Replaces the real file send: the path is recorded and sendResult_ is returned. The value is
    // read when the send happens, not here; in the cases below 0 leads to "测试文件已发送" and -1 to
    // "文件发送失败".
    view_->setSendFile([this](const QString& path) {
      sentFiles_ << path;
      return sendResult_.load();
    });
    return view_.get();
  }
  // Searches the whole widget tree below the view by object name. A missing widget records a
  // failure with its name but does not end the test, because EXPECT does not return; the caller
  // then gets null.
  template <typename T>
  T* find(const char* name) {
    T* w = view_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // make() does not show the view, so isVisible() would be false for its children whatever their
  // state. isVisibleTo() tells whether the widget would appear if the view were shown.
  bool shown(const char* name) { return find<QWidget>(name)->isVisibleTo(view_.get()); }

  // The view holds raw pointers to the three models. Members are destroyed in reverse order, so
  // view_ has to stay declared after them to go first.
  std::unique_ptr<ShareModel> share_;
  std::unique_ptr<ControlModel> control_;
  std::unique_ptr<AccountModel> account_;
  std::unique_ptr<ContentView> view_;
  QStringList sentFiles_;
  std::atomic<int> sendResult_{0};
};

TEST_F(MainViewTest, FixedSizeAndInitialState) {
  make();
  // Equal minimum and maximum sizes are what make the view fixed: it can neither grow nor shrink
  // from 880 x 560.
  EXPECT_EQ(view_->minimumSize(), QSize(880, 560));
  EXPECT_EQ(view_->maximumSize(), QSize(880, 560));
  EXPECT_EQ(find<QWidget>("sharePane")->width(), 320);
  EXPECT_EQ(find<QPushButton>("shareButton")->text(), QStringLiteral("开启共享"));
  EXPECT_EQ(find<QLabel>("shareStatus")->text(), QStringLiteral("未开启"));
  EXPECT_EQ(find<QToolButton>("copyId")->toolTip(), QStringLiteral("复制 ID"));
  EXPECT_EQ(find<QToolButton>("copyPassword")->toolTip(), QStringLiteral("复制密码"));
  EXPECT_FALSE(find<QToolButton>("copyId")->icon().isNull());
  // Nothing to copy before sharing: the placeholders are not offered.
  EXPECT_FALSE(find<QToolButton>("copyId")->isEnabled());
  EXPECT_FALSE(find<QToolButton>("copyPassword")->isEnabled());
  auto* connect = find<QPushButton>("connectButton");
  EXPECT_EQ(connect->text(), QStringLiteral("连接"));
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_EQ(find<QLineEdit>("remoteId")->placeholderText(), QStringLiteral("对方设备 ID（6 位）"));
  EXPECT_EQ(find<QLineEdit>("remotePwd")->placeholderText(), QStringLiteral("临时密码或安全密码"));
  EXPECT_EQ(find<QLineEdit>("remotePwd")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(shown("transferBox"));
  EXPECT_FALSE(shown("connectionBox"));
  EXPECT_TRUE(find<QLabel>("hint")->text().startsWith(QStringLiteral("提示：")));
  QStringList groups;
  for (auto* g : view_->findChildren<QGroupBox*>()) groups << g->title();
  // Comparing the whole list also catches an additional group box, a missing one or a changed
  // order, which a search for each title would not.
  EXPECT_EQ(groups, (QStringList{QStringLiteral("我的设备（登录同一账号免密互连）"),
                                 QStringLiteral("手动连接（ID + 密码）")}));
}

// Covers both directions: typed keys must reach the control model, and a value set on the model
// must replace the text in the field. The connect button has to follow either kind of change.
TEST_F(MainViewTest, ManualFieldsBindBothWays) {
  make();
  auto* id = find<QLineEdit>("remoteId");
  auto* pwd = find<QLineEdit>("remotePwd");
  auto* connect = find<QPushButton>("connectButton");
  QTest::keyClicks(pwd, QStringLiteral("654321"));
  EXPECT_EQ(control_->remotePwd(), QStringLiteral("654321"));
  EXPECT_TRUE(connect->isEnabled());  // a password alone enables it
  QTest::keyClicks(id, QStringLiteral("192.168.1.5:8900"));
  EXPECT_EQ(control_->remoteId(), QStringLiteral("192.168.1.5:8900"));
  control_->setRemoteId(QStringLiteral("482913"));
  EXPECT_EQ(id->text(), QStringLiteral("482913"));
  // Both values are emptied before the button is checked, because a password alone is enough to
  // keep it enabled.
  control_->setRemotePwd(QString());
  control_->setRemoteId(QString());
  EXPECT_FALSE(connect->isEnabled());
}

TEST_F(MainViewTest, ReturnWithEmptyFieldsDoesNotConnect) {
  make();
  // The key goes to the line edit and not to the disabled button, so this covers an attempt
  // started from the keyboard. The status must stay at its initial text as well, with no error
  // shown.
  QTest::keyClick(find<QLineEdit>("remoteId"), Qt::Key_Return);
  EXPECT_FALSE(control_->connecting());
  EXPECT_EQ(control_->status(), QStringLiteral("未连接"));
}

TEST_F(MainViewTest, FailedConnectionDisablesWhileConnectingAndShowsTheStatus) {
  make();
  control_->setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
  // Set to true beforehand so that the check after the click proves something: the manual connect
  // has to switch it back to false.
  control_->setFilesOnly(true);
  auto* id = find<QLineEdit>("remoteId");
  QTest::keyClicks(id, QStringLiteral("482913"));
  QTest::keyClicks(find<QLineEdit>("remotePwd"), QStringLiteral("1234"));
  // The refused connection can be over before the test gets to look, so the disabled state is
  // checked inside the change signal. The flag proves that the handler ran; otherwise its
  // expectations could be skipped unnoticed.
  bool sawConnecting = false;
  QObject::connect(control_.get(), &ControlModel::connectingChanged, [&] {
    // The signal also fires when connecting ends, and by then the fields are to be enabled again.
    // Only the start is of interest here.
    if (!control_->connecting()) return;
    sawConnecting = true;
    EXPECT_FALSE(id->isEnabled());
    EXPECT_FALSE(find<QLineEdit>("remotePwd")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("connectButton")->isEnabled());
    EXPECT_EQ(find<QPushButton>("connectButton")->text(), QStringLiteral("连接中…"));
  });
  QTest::mouseClick(find<QPushButton>("connectButton"), Qt::LeftButton);
  EXPECT_FALSE(control_->filesOnly());  // the manual connection always carries video
  // 15 seconds is a ceiling for a slow machine, not an expected duration: the port has no
  // listener, so the attempt normally ends quickly.
  ASSERT_TRUE(waitUntil([&] { return !control_->connecting(); }, 15000));
  EXPECT_TRUE(sawConnecting);
  EXPECT_TRUE(id->isEnabled());
  auto* status = find<QLabel>("controlStatus");
  EXPECT_EQ(status->text(), QStringLiteral("连接失败：Connection refused"));
  EXPECT_TRUE(status->isVisibleTo(view_.get()));
}

TEST_F(MainViewTest, FilesOnlyHintAndPendingSendIsTakenBack) {
  make();
  control_->setFilesOnly(true);
  EXPECT_EQ(find<QLabel>("hint")->text(),
            QStringLiteral("文件通道不传输画面，选择文件后直接推送到对方下载目录。"));
  // The flag is read straight after the setter with no wait between, so it must be taken back
  // within the call itself.
  control_->setFilesPendingSend(true);
  EXPECT_FALSE(control_->filesPendingSend());
}

TEST_F(MainViewTest, RegistrationSwitch) {
  make();
  // These pointers are kept across the switch, so the same widgets must change their text and
  // visibility in place rather than be rebuilt.
  auto* invite = find<QLineEdit>("accountInvite");
  auto* submit = find<QPushButton>("accountSubmit");
  auto* toggle = find<QPushButton>("accountToggle");
  EXPECT_FALSE(invite->isVisibleTo(view_.get()));
  EXPECT_EQ(submit->text(), QStringLiteral("登录"));
  EXPECT_EQ(toggle->text(), QStringLiteral("注册新账号"));
  // A registration without invitation code leaves a message; the switch clears it.
  account_->setIsRegistering(true);
  QTest::mouseClick(submit, Qt::LeftButton);
  // The message is expected directly after the click, without waiting for a server: a missing
  // invitation code is refused locally.
  EXPECT_EQ(account_->message(), QStringLiteral("请输入邀请码"));
  EXPECT_EQ(find<QLabel>("accountMessage")->text(), QStringLiteral("请输入邀请码"));
  EXPECT_TRUE(invite->isVisibleTo(view_.get()));
  EXPECT_EQ(submit->text(), QStringLiteral("注册"));
  EXPECT_EQ(toggle->text(), QStringLiteral("已有账号"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(account_->isRegistering());
  EXPECT_TRUE(account_->message().isEmpty());
  EXPECT_FALSE(find<QLabel>("accountMessage")->isVisibleTo(view_.get()));

  QTest::keyClicks(find<QLineEdit>("accountName"), QStringLiteral("alice"));
  QTest::keyClicks(find<QLineEdit>("accountPassword"), QStringLiteral("pw"));
  EXPECT_EQ(account_->inputName(), QStringLiteral("alice"));
  EXPECT_EQ(account_->inputPwd(), QStringLiteral("pw"));
}

TEST_F(MainViewTest, LoggedInDeviceList) {
  // Answers the device list request alone. A request for another path gets a 404 with an empty
  // object, so a wrong address shows up as a timeout in the wait for two devices. The second
  // device has an empty name and no version, to exercise the fallbacks checked below.
  testsupport::FakeHttpServer api([](const testsupport::HttpRequest& r) {
    if (r.path() != "/api/user/devices") return testsupport::HttpResponse(404, "{}");
    return testsupport::HttpResponse(200, R"({"devices":[
      {"id":"111222","name":"书房","ver":"1.4.2","online":true},
      {"id":"333444","name":"","online":false}]})");
  });
  // The address and the login have to be stored before the models exist, since onAppear() looks
  // for a stored login and then loads the devices from this address.
  AppPrefs::setServerUrl(api.wsUrl());
  AppPrefs::setAccountToken(QStringLiteral("tok"));
  AppPrefs::setAccountName(QStringLiteral("alice"));
  make();
  view_->onAppear();
  ASSERT_TRUE(waitUntil([&] { return account_->devices().size() == 2; }));
  EXPECT_EQ(find<QLabel>("accountUser")->text(), QStringLiteral("alice"));
  EXPECT_EQ(find<QLabel>("deviceCount")->text(), QStringLiteral("共 2 台设备"));
  EXPECT_FALSE(shown("noDevices"));
  EXPECT_EQ(find<QToolButton>("refreshDevices")->toolTip(), QStringLiteral("刷新设备列表"));

  auto* online = find<QWidget>("device_111222");
  EXPECT_EQ(online->findChild<QLabel*>(QStringLiteral("deviceTitle"))->text(),
            QStringLiteral("书房"));
  EXPECT_NE(online->findChild<QPushButton*>(QStringLiteral("deviceControl")), nullptr);
  EXPECT_NE(online->findChild<QPushButton*>(QStringLiteral("deviceFiles")), nullptr);
  // With an empty name the title falls back to the id, giving "设备 333444". With no version in the
  // reply the detail line holds just the id and the state.
  auto* offline = find<QWidget>("device_333444");
  EXPECT_EQ(offline->findChild<QLabel*>(QStringLiteral("deviceTitle"))->text(),
            QStringLiteral("设备 333444"));
  EXPECT_EQ(offline->findChild<QLabel*>(QStringLiteral("deviceDetail"))->text(),
            QStringLiteral("333444 · 离线"));
  // findChild is called directly because null is the expected answer here; find() would record a
  // failure. An offline device offers no control button and carries an offline label.
  EXPECT_EQ(offline->findChild<QPushButton*>(QStringLiteral("deviceControl")), nullptr);
  EXPECT_NE(offline->findChild<QLabel*>(QStringLiteral("deviceOffline")), nullptr);

  // "传文件" asks the control model for a files-only connection to that device.
  control_->setServerURL(QStringLiteral("ws://127.0.0.1:%1").arg(closedPort()));
  QTest::mouseClick(online->findChild<QPushButton*>(QStringLiteral("deviceFiles")), Qt::LeftButton);
  EXPECT_TRUE(control_->filesOnly());
  EXPECT_EQ(control_->remoteId(), QStringLiteral("111222"));
  ASSERT_TRUE(waitUntil([&] { return !control_->connecting(); }, 15000));
  // The hint stays the file-channel text after the failure.
  EXPECT_EQ(find<QLabel>("hint")->text(),
            QStringLiteral("文件通道不传输画面，选择文件后直接推送到对方下载目录。"));

  QTest::mouseClick(find<QPushButton>("logout"), Qt::LeftButton);
  EXPECT_FALSE(account_->loggedIn());
  // The form is back in place of the list.
  EXPECT_TRUE(find<QLineEdit>("accountName")->isVisibleTo(view_.get()));
  // find() also requires the row to exist still, so after the logout the list is expected to be
  // hidden, not deleted at once.
  EXPECT_FALSE(find<QWidget>("device_111222")->isVisibleTo(view_.get()));
}

TEST_F(MainViewTest, MissingCredentialStoreIsSaidOnceInTheAccountArea) {
  // A credential store that cannot be reached: reading reports Unavailable, which differs from an
  // entry that is simply absent, and writing fails.
  struct NoStore : SecretStore {
    ReadResult read(const QString&) override { return {Status::Unavailable, {}}; }
    bool write(const QString&, const QString&) override { return false; }
  };
  make();
  EXPECT_FALSE(shown("secretWarning"));
  AppPrefs::setSecretStore(std::make_unique<NoStore>());
  // Whatever is printed while the store is found missing is captured and dropped, which keeps it
  // out of the test output.
  testing::internal::CaptureStdout();
  view_->onAppear();  // the stored login is looked for
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(waitUntil([&] { return shown("secretWarning"); }, 2000));
  EXPECT_EQ(view_->findChildren<QLabel*>(QStringLiteral("secretWarning")).size(), 1);
  EXPECT_TRUE(find<QLabel>("secretWarning")->text().contains(QStringLiteral("gnome-keyring")));
}

TEST_F(MainViewTest, EmptyDeviceListShowsTheInvitation) {
  testsupport::FakeHttpServer api([](const testsupport::HttpRequest&) {
    return testsupport::HttpResponse(200, R"({"devices":[]})");
  });
  AppPrefs::setServerUrl(api.wsUrl());
  AppPrefs::setAccountToken(QStringLiteral("tok"));
  make();
  view_->onAppear();
  // The server has counted the request before the view can have handled the reply, so this wait
  // alone would be too early for the checks.
  ASSERT_TRUE(waitUntil([&] { return api.requests().size() >= 1; }));
  // The condition is never true, so this is a plain delay of 200 ms that gives the reply time to
  // reach the view.
  waitUntil([] { return false; }, 200);
  EXPECT_TRUE(shown("noDevices"));
  EXPECT_EQ(find<QLabel>("deviceCount")->text(), QStringLiteral("共 0 台设备"));
}

// The start-up actions of the command line.
TEST_F(MainViewTest, TokenOnTheCommandLine) {
  // An empty token from the command line must not count as a login: nothing is stored and the
  // account stays logged out.
  LaunchConfig empty;
  empty.token = QString();
  make(empty);
  view_->onAppear();
  EXPECT_TRUE(AppPrefs::accountToken().isEmpty());
  EXPECT_FALSE(account_->loggedIn());

  LaunchConfig given;
  given.token = QStringLiteral("t-123");
  given.server = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
  make(given);
  view_->onAppear();
  view_->onAppear();  // runs once
  EXPECT_EQ(AppPrefs::accountToken(), QStringLiteral("t-123"));
  EXPECT_TRUE(account_->loggedIn());
  // The address from the command line has three destinations: the stored preference, the share
  // model and the control model. Both models keep their own copy, so one left out would go on
  // using another server.
  EXPECT_EQ(AppPrefs::serverUrl(), *given.server);
  EXPECT_EQ(share_->serverURL(), *given.server);
  EXPECT_EQ(control_->serverURL(), *given.server);
}

TEST_F(MainViewTest, ConnectIdWinsOverConnectAndSendsTheTestFileLater) {
  LaunchConfig both;
  both.server = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
  both.autoConnectId = QStringLiteral("482913");
  both.autoConnectPwd = QStringLiteral("1234");
  // Given together with an id, the host has to be ignored: the connection goes through the server
  // and the model's host stays empty.
  both.autoConnectHost = QStringLiteral("192.168.1.5");
  both.sendFile = QStringLiteral("/tmp/test-file.bin");
  make(both);
  view_->onAppear();
  EXPECT_EQ(control_->remoteId(), QStringLiteral("482913"));
  EXPECT_EQ(control_->remotePwd(), QStringLiteral("1234"));
  EXPECT_TRUE(control_->useServer());
  EXPECT_TRUE(control_->host().isEmpty());
  // The send is attempted after 6 s even though the connection failed.
  ASSERT_TRUE(waitUntil([&] { return !sentFiles_.isEmpty(); }, 9000));
  EXPECT_EQ(sentFiles_, QStringList{QStringLiteral("/tmp/test-file.bin")});
  // The path is recorded while the sender is still running, and the status depends on its return
  // value, so it needs a wait of its own.
  ASSERT_TRUE(waitUntil([&] { return control_->status() == QStringLiteral("测试文件已发送"); }));
}

TEST_F(MainViewTest, FailedTestFileSendIsReported) {
  LaunchConfig cfg;
  cfg.server = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
  cfg.autoConnectId = QStringLiteral("482913");
  // No password is configured here, so the one in the control model must be empty, and the delayed
  // send is still attempted.
  cfg.sendFile = QStringLiteral("/tmp/none");
  sendResult_ = -1;
  make(cfg);
  view_->onAppear();
  EXPECT_TRUE(control_->remotePwd().isEmpty());
  ASSERT_TRUE(
      waitUntil([&] { return control_->status() == QStringLiteral("文件发送失败"); }, 9000));
}

TEST_F(MainViewTest, SendFileWithoutConnectIdDoesNothing) {
  LaunchConfig cfg;
  cfg.sendFile = QStringLiteral("/tmp/test-file.bin");
  cfg.autoConnectHost = QStringLiteral("127.0.0.1:%1").arg(closedPort());
  make(cfg);
  view_->onAppear();
  // A direct connection by host instead.
  EXPECT_FALSE(control_->useServer());
  EXPECT_EQ(control_->host(), *cfg.autoConnectHost);
  // That nothing is sent can only be shown by outlasting the delay after which a send would start;
  // the extra 800 ms allow for a late timer.
  waitUntil([] { return false; }, ContentView::kSendFileDelayMs + 800);
  EXPECT_TRUE(sentFiles_.isEmpty());
}

TEST(MainWindowTest, TitleMenuAndSettingsWindow) {
  // This case does not use the fixture, so it has to reset the preferences itself.
  wintest::resetPrefs();
  MainWindow w(LaunchConfig{}, nullptr);
  EXPECT_EQ(w.windowTitle(), QStringLiteral("zar_vo"));
  w.show();
  waitUntil([] { return false; }, 50);
  EXPECT_EQ(w.contentView()->size(), QSize(880, 560));
  auto* action = w.findChild<QAction*>(QStringLiteral("openSettings"));
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), QStringLiteral("设置…"));
  EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
  action->trigger();
  SettingsView* s = w.settingsWindow();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->windowTitle(), QStringLiteral("设置"));
  EXPECT_EQ(s->size(), QSize(480, 520));
  EXPECT_TRUE(s->isVisible());
  action->trigger();
  EXPECT_EQ(w.settingsWindow(), s);  // one settings window, raised again
  s->close();
  // Closing must end in a null pointer, so that a later trigger cannot raise a window that is
  // gone. The wait allows for a deletion that happens after close() has returned.
  ASSERT_TRUE(waitUntil([&] { return w.settingsWindow() == nullptr; }, 2000));
}

}  // namespace
