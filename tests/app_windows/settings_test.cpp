// The settings window: the update phases of its model with the engine replaced, and the view's
// controls and their bindings to the preferences.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "app/test_support.h"
#include "prefs/app_prefs.h"
#include "prefs/secret_store.h"
#include "windows/settings_model.h"
#include "windows/settings_view.h"
#include "windows/ui_style.h"
#include "windows_test_support.h"

namespace {

using Phase = SettingsModel::Phase;
using testsupport::waitUntil;

// Only the version varies between cases. The notes text is fixed because the view test compares
// the label with it.
LatestRelease release(const char* version) {
  LatestRelease r;
  r.version = QString::fromLatin1(version);
  r.url = QStringLiteral("https://updates.example/zar_vo.zip");
  r.notes = QStringLiteral("修复若干问题");
  return r;
}

// An update engine, uploader and permission state under the test's control.
struct Fakes {
  QObject sessions;  // owns the download sessions handed out, as the engine would
  // Holds the completion of the latest check instead of answering it. The test calls it when it
  // wants the answer to arrive, so the state in between can be examined for as long as needed.
  Updater::CheckCompletion pendingCheck;
  // Filled by an accepted download only; a refused one leaves both callbacks as they were.
  Updater::ProgressFn progress;
  Updater::FinishFn finish;
  bool refuseDownload = false;
  QPointer<Updater::DLDelegate> delegate;
  // What preparing the downloaded file yields: the path of the new bundle by default, or an error
  // to play a failed verification.
  std::variant<QString, Updater::Error> prepared = QStringLiteral("/tmp/new/zar_vo.app");
  QStringList installed;
  // Exit codes are recorded instead of acted upon, since a real exit would end the test program.
  QList<int> exits;
  QList<std::function<void(const QString&)>> uploads;
  bool screen = false;
  bool input = false;
  std::optional<QString> bundle = QStringLiteral("/opt/zar_vo.app");

  // The functions capture this object, so it must outlive the model and whatever callbacks run
  // late. They read the fields when called, not when built: a test may change prepared, bundle,
  // screen or input after the model exists and the next call sees it.
  SettingsModel::Services services() {
    SettingsModel::Services s;
    s.check = [this](const QString&, Updater::CheckCompletion done) { pendingCheck = done; };
    s.download = [this](const LatestRelease&, Updater::ProgressFn p, Updater::FinishFn f) {
      if (refuseDownload) {
        // The completion runs before this function returns, so the model receives the failure
        // while it is still inside startDownload() and has no session pointer yet.
        f(Updater::Error{1, QStringLiteral("下载地址无效")});  // at once, as the engine does
        return QPointer<Updater::DLDelegate>();
      }
      progress = p;
      finish = f;
      // A session object without a transfer behind it: the test supplies progress and result
      // through the stored callbacks. As a child of sessions it is deleted with the fakes at the
      // latest.
      delegate =
          new Updater::DLDelegate(QStringLiteral("/tmp"), QStringLiteral("x.zip"), 0, {}, {});
      delegate->setParent(&sessions);
      return delegate;
    };
    s.prepare = [this](const QString&, const LatestRelease&) { return prepared; };
    s.spawnInstaller = [this](const QString& b) { installed << b; };
    s.runningBundle = [this] { return bundle; };
    s.exitProcess = [this](int st) { exits << st; };
    // Completions are appended rather than overwritten, so that overlapping uploads can be
    // answered in a chosen order.
    s.uploadLogs = [this](std::function<void(const QString&)> done) { uploads << done; };
    s.screenPermission = [this] { return screen; };
    s.inputPermission = [this] { return input; };
    return s;
  }
};

class SettingsModelTest : public testing::Test {
 protected:
  void SetUp() override { wintest::resetPrefs(); }
  Fakes fakes;
};

// The two completion arguments select the outcome. A release leads to available, a text without a
// release to idle with that text as message, and neither of them to upToDate. The calls are
// direct, so the phase can be read right after each one.
TEST_F(SettingsModelTest, CheckOutcomes) {
  SettingsModel m(fakes.services(), nullptr);
  m.check();
  EXPECT_EQ(m.phase(), Phase::checking);
  EXPECT_TRUE(m.checking());
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  EXPECT_EQ(m.phase(), Phase::available);
  EXPECT_FALSE(m.checking());
  ASSERT_TRUE(m.available());
  EXPECT_EQ(m.available()->version, QStringLiteral("9.9.9"));

  // A failed check clears only `checking`: the release found before stays stored.
  m.check();
  fakes.pendingCheck(std::nullopt, QStringLiteral("服务器上还没有发版信息"));
  EXPECT_EQ(m.phase(), Phase::idle);
  EXPECT_EQ(m.message(), QStringLiteral("服务器上还没有发版信息"));
  EXPECT_FALSE(m.checking());
  ASSERT_TRUE(m.available());

  m.check();
  EXPECT_TRUE(m.message().isEmpty());  // a new check clears the old message
  fakes.pendingCheck(std::nullopt, std::nullopt);
  EXPECT_EQ(m.phase(), Phase::upToDate);
  // Being up to date does not erase the stored release either; the phase, not this value, tells
  // whether an update is on offer.
  EXPECT_TRUE(m.available());
}

TEST_F(SettingsModelTest, LateCheckResultAfterTheModelIsGoneDoesNothing) {
  auto m = std::make_unique<SettingsModel>(fakes.services(), nullptr);
  m->check();
  // The completion is copied out and thus outlives the model, like an answer that is still under
  // way when the settings window closes.
  const Updater::CheckCompletion late = fakes.pendingCheck;
  m.reset();
  // A new model, most likely in the memory of the old one: a completion that kept the old
  // model's address would land here.
  auto next = std::make_unique<SettingsModel>(fakes.services(), nullptr);
  late(release("9.9.9"), std::nullopt);
  EXPECT_EQ(next->phase(), Phase::idle);
  EXPECT_FALSE(next->available());
  EXPECT_FALSE(next->checking());
}

TEST_F(SettingsModelTest, RefusedDownloadAddressEndsAvailableWithMessage) {
  SettingsModel m(fakes.services(), nullptr);
  // Without a release from an earlier check there is nothing to fetch, so the call has to leave
  // the phase untouched.
  m.startDownload();  // nothing available: nothing happens
  EXPECT_EQ(m.phase(), Phase::idle);
  m.check();
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  fakes.refuseDownload = true;
  m.startDownload();
  // The refusal shows in two steps. On return from startDownload() the phase is idle and the
  // message is the bare reason; later, once the failure has been processed, the phase is available
  // and the same reason carries the prefix "下载失败: ".
  EXPECT_EQ(m.phase(), Phase::idle);
  EXPECT_EQ(m.message(), QStringLiteral("下载地址无效"));
  EXPECT_FALSE(m.downloading());
  ASSERT_TRUE(waitUntil([&] { return m.phase() == Phase::available; }, 2000));
  EXPECT_EQ(m.message(), QStringLiteral("下载失败: 下载地址无效"));
}

TEST_F(SettingsModelTest, DownloadProgressThenFailures) {
  SettingsModel m(fakes.services(), nullptr);
  m.check();
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  m.startDownload();
  EXPECT_EQ(m.phase(), Phase::downloading);
  EXPECT_TRUE(m.downloading());
  // The numbers are 1.5 and 10 times 1048576 bytes; the model passes them on unscaled and leaves
  // the formatting to the view.
  fakes.progress(1572864, 10485760);
  EXPECT_EQ(m.received(), 1572864);
  EXPECT_EQ(m.total(), 10485760);

  fakes.finish(Updater::Error{0, QStringLiteral("连接被重置")});
  // The end of a download may be taken up after the callback has returned, hence the wait instead
  // of an immediate check.
  ASSERT_TRUE(waitUntil([&] { return !m.downloading(); }, 2000));
  EXPECT_EQ(m.phase(), Phase::available);
  EXPECT_EQ(m.message(), QStringLiteral("下载失败: 连接被重置"));

  // A digest mismatch stops before the installer.
  fakes.prepared = Updater::Error{2, QStringLiteral("校验和不匹配，已放弃安装")};
  // A second attempt starts without a new check: the failure went back to available and kept the
  // release.
  m.startDownload();
  fakes.finish(QStringLiteral("/tmp/work/zar_vo.zip"));
  ASSERT_TRUE(waitUntil([&] { return !m.downloading(); }, 2000));
  EXPECT_EQ(m.phase(), Phase::available);
  // The prefix tells the stages apart: "下载失败" stands for a broken transfer, "更新失败" for a file that
  // arrived but could not be prepared.
  EXPECT_EQ(m.message(), QStringLiteral("更新失败: 校验和不匹配，已放弃安装"));
  EXPECT_TRUE(fakes.installed.isEmpty());
  EXPECT_TRUE(fakes.exits.isEmpty());
}

TEST_F(SettingsModelTest, SuccessfulDownloadInstallsAndEndsTheProcess) {
  SettingsModel m(fakes.services(), nullptr);
  m.check();
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  m.startDownload();
  fakes.finish(QStringLiteral("/tmp/work/zar_vo.zip"));
  ASSERT_TRUE(waitUntil([&] { return m.phase() == Phase::installing; }, 2000));
  // The installer receives the path returned by the prepare step, not that of the downloaded
  // archive.
  EXPECT_EQ(fakes.installed, QStringList{QStringLiteral("/tmp/new/zar_vo.app")});
  EXPECT_TRUE(fakes.exits.isEmpty());  // not at once: after 0.4 s
  // The process must end only after the installer has been started. The pause of 0.4 s is well
  // inside the limit of 3 s.
  ASSERT_TRUE(waitUntil([&] { return !fakes.exits.isEmpty(); }, 3000));
  EXPECT_EQ(fakes.exits, QList<int>{0});
}

// From a bare executable there is no bundle to replace: "下载并安装" says why and nothing is
// downloaded, installed or ended.
TEST_F(SettingsModelTest, WithoutABundleTheInstallIsRefusedWithTheReason) {
  // An empty optional stands for a program that does not run from a bundle. It is reset before
  // startDownload(), where it has to be noticed.
  fakes.bundle.reset();
  bool downloadAsked = false;
  SettingsModel::Services services = fakes.services();
  auto download = services.download;
  // Wraps the fake download to note whether it was asked for at all. Checking the phase alone
  // would not reveal a download that was started and then dropped.
  services.download = [&](const LatestRelease& r, Updater::ProgressFn p, Updater::FinishFn f) {
    downloadAsked = true;
    return download(r, std::move(p), std::move(f));
  };
  SettingsModel m(services, nullptr);
  m.check();
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  m.startDownload();
  // The release stays on offer, so the refusal is visible in the message alone and not as a lost
  // update.
  EXPECT_EQ(m.phase(), Phase::available);
  EXPECT_FALSE(m.downloading());
  EXPECT_EQ(m.message(), SettingsModel::kNotABundle);
  EXPECT_TRUE(m.message().contains(QStringLiteral("zar_vo.app")));
  // Longer than the 0.4 s between installing and exiting, so an installation or exit started by
  // mistake would be recorded before the checks.
  waitUntil([] { return false; }, 600);
  EXPECT_FALSE(downloadAsked);
  EXPECT_TRUE(fakes.installed.isEmpty());
  EXPECT_TRUE(fakes.exits.isEmpty());
}

TEST_F(SettingsModelTest, DownloadEndingAfterTheModelIsGoneInstallsNothing) {
  auto m = std::make_unique<SettingsModel>(fakes.services(), nullptr);
  m->check();
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  m->startDownload();
  auto finish = fakes.finish;
  m.reset();
  // The download completes after its model was destroyed. The callback may still be called, but it
  // must not reach the prepare and install steps.
  finish(QStringLiteral("/tmp/work/zar_vo.zip"));
  testsupport::waitUntil([] { return false; }, 600);
  EXPECT_TRUE(fakes.installed.isEmpty());
  EXPECT_TRUE(fakes.exits.isEmpty());
}

TEST_F(SettingsModelTest, OverlappingUploadsEachReplaceTheState) {
  SettingsModel m(fakes.services(), nullptr);
  m.uploadLogs();
  m.uploadLogs();
  EXPECT_EQ(m.logState(), QStringLiteral("上传中…"));
  ASSERT_EQ(fakes.uploads.size(), 2);
  // The second upload is answered first. Its failure text appears, then the answer to the first
  // upload replaces it: the last one to finish decides the state, not the last one started.
  fakes.uploads[1](QStringLiteral("上传失败: 超时"));
  EXPECT_EQ(m.logState(), QStringLiteral("上传失败: 超时"));
  fakes.uploads[0](QStringLiteral("日志已上传，服务端可直接查看"));
  EXPECT_EQ(m.logState(), QStringLiteral("日志已上传，服务端可直接查看"));
}

// Fixture for the real settings view on a real model, with the fakes beneath it. Unlike a case of
// the model tests, it shows the window, so isVisible() gives meaningful answers.
class SettingsViewTest : public testing::Test {
 protected:
  void SetUp() override { wintest::resetPrefs(); }
  SettingsView* makeView() {
    view_ = std::make_unique<SettingsView>(new SettingsModel(fakes.services(), nullptr), nullptr);
    // Records which explanation was requested, so a click on a permission row can be checked
    // without a dialog.
    view_->setPermissionHelp([this](SettingsView::Permission p) { helped << p; });
    view_->resize(SettingsView::kWidth, SettingsView::kHeight);
    view_->show();
    return view_.get();
  }
  template <typename T>
  T* find(const char* name) {
    T* w = view_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  Fakes fakes;
  QList<SettingsView::Permission> helped;
  // Declared last so that it is destroyed first: the functions given to the view and its model
  // refer to fakes and helped.
  std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsViewTest, GeneralFieldsWriteThePreferencesAsTyped) {
  // Stored before the view is built, since the field is expected to show the preference from the
  // start.
  AppPrefs::setServerUrl(QStringLiteral("ws://10.0.0.2:9000"));
  makeView();
  auto* server = find<QLineEdit>("serverUrl");
  EXPECT_EQ(server->text(), QStringLiteral("ws://10.0.0.2:9000"));
  // Typed keys are inserted into the existing text, so the old address has to go first. The
  // preference is compared without leaving the field or pressing Return, so it has to follow the
  // typing.
  server->clear();
  QTest::keyClicks(server, QStringLiteral("ws://127.0.0.1:9100"));
  EXPECT_EQ(AppPrefs::serverUrl(), QStringLiteral("ws://127.0.0.1:9100"));

  // No width stored: no segment selected; a click stores its width.
  for (const char* q : {"quality1600", "quality2560", "quality3840"})
    EXPECT_FALSE(find<QPushButton>(q)->isChecked()) << q;
  EXPECT_EQ(find<QPushButton>("quality2560")->text(), QStringLiteral("高清（2560px）"));
  QTest::mouseClick(find<QPushButton>("quality3840"), Qt::LeftButton);
  EXPECT_EQ(AppPrefs::qualityWidth(), 3840u);
  EXPECT_TRUE(find<QPushButton>("quality3840")->isChecked());

  // Letters and more than 8 characters are stored as typed; the host decides.
  auto* pwd = find<QLineEdit>("securityPwd");
  EXPECT_EQ(pwd->echoMode(), QLineEdit::Password);
  QTest::keyClicks(pwd, QStringLiteral("abc123456789"));
  EXPECT_EQ(AppPrefs::securityPwd(), QStringLiteral("abc123456789"));
}

TEST_F(SettingsViewTest, StoredQualitySelectsItsSegment) {
  AppPrefs::setQualityWidth(1600);
  makeView();
  EXPECT_TRUE(find<QPushButton>("quality1600")->isChecked());
  EXPECT_FALSE(find<QPushButton>("quality2560")->isChecked());
}

// The chosen segment must look chosen: its face is filled with the accent colour, the others
// are not (a checked plain button looks like an unchecked one in most styles).
TEST_F(SettingsViewTest, TheChosenQualityIsVisible) {
  AppPrefs::setQualityWidth(2560);
  makeView();
  // grab() renders the button in its current state at the moment of the call, so a click shows in
  // the next sample without waiting for a repaint.
  auto face = [&](const char* name) {
    QPushButton* b = find<QPushButton>(name);
    const QImage img = b->grab().toImage();
    // A point inside the border, away from the text.
    return img.pixelColor(4, img.height() / 2);
  };
  // Adds up the differences of red, green and blue and accepts a sum below 30, which leaves room
  // for slight shading. Differences of 8, 9 and 10 make 27 and pass; three times 10 makes 30 and
  // does not.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) <
           30;
  };
  const QColor accent = Ui::accent();
  EXPECT_TRUE(near(face("quality2560"), accent)) << face("quality2560").name().toStdString();
  EXPECT_FALSE(near(face("quality1600"), accent)) << face("quality1600").name().toStdString();
  EXPECT_FALSE(near(face("quality3840"), accent));
  QTest::mouseClick(find<QPushButton>("quality3840"), Qt::LeftButton);
  // Checks both segments after the click: the new one has to gain the fill and the old one has to
  // lose it.
  EXPECT_TRUE(near(face("quality3840"), accent));
  EXPECT_FALSE(near(face("quality2560"), accent));
}

// Without a credential store the general section says that the login and the security password
// last only this run, and what to install; with one it says nothing.
TEST_F(SettingsViewTest, MissingCredentialStoreIsExplained) {
  struct NoStore : SecretStore {
    ReadResult read(const QString&) override { return {Status::Unavailable, {}}; }
    bool write(const QString&, const QString&) override { return false; }
  };
  makeView();
  auto* warning = find<QLabel>("secretWarning");
  EXPECT_FALSE(warning->isVisible());
  AppPrefs::setSecretStore(std::make_unique<NoStore>());
  testing::internal::CaptureStdout();
  // The first view was built while the store was in place, so a new one is needed. The label
  // belonged to the old view and is looked up again below, because that pointer is no longer
  // valid.
  view_.reset();
  makeView();  // reads the security password
  testing::internal::GetCapturedStdout();
  warning = find<QLabel>("secretWarning");
  ASSERT_TRUE(waitUntil([&] { return warning->isVisible(); }, 2000));
  EXPECT_TRUE(warning->text().contains(QStringLiteral("gnome-keyring")));
}

TEST_F(SettingsViewTest, PermissionRowsNoteAndHelp) {
  makeView();
  auto* note = find<QLabel>("permissionNote");
  EXPECT_TRUE(note->isVisible());
  // The row is one large button whose texts sit in child labels, so the text of the button itself
  // would not tell the state.
  const auto labels = find<QPushButton>("screenRow")->findChildren<QLabel*>();
  QStringList texts;
  for (auto* l : labels) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("未授权，点此去设置")));

  // Nothing notifies the view of this change. The model has to ask for the permissions again on
  // its next tick, and 3.5 s leaves room for one full interval of 2 s.
  fakes.screen = true;
  fakes.input = true;
  // The model's timer refreshes every 2 s.
  ASSERT_TRUE(waitUntil([&] { return !note->isVisible(); }, 3500));
  texts.clear();
  for (auto* l : find<QPushButton>("inputRow")->findChildren<QLabel*>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("已授权")));

  // A row opens the explanation whether granted or not.
  QTest::mouseClick(find<QPushButton>("screenRow"), Qt::LeftButton);
  QTest::mouseClick(find<QPushButton>("inputRow"), Qt::LeftButton);
  // One entry per click and in click order, which also shows that the two rows are not mixed up.
  EXPECT_EQ(helped, (QList<SettingsView::Permission>{SettingsView::Permission::Screen,
                                                     SettingsView::Permission::Input}));
  // The explanations must name what each permission rests on under X11: the XTEST extension for
  // synthetic input and the DISPLAY variable for the screen.
  EXPECT_TRUE(SettingsView::permissionExplanation(SettingsView::Permission::Input)
                  .contains(QStringLiteral("XTEST")));
  EXPECT_TRUE(SettingsView::permissionExplanation(SettingsView::Permission::Screen)
                  .contains(QStringLiteral("DISPLAY")));
}

TEST_F(SettingsViewTest, UpdateSectionFollowsThePhases) {
  makeView();
  auto* check = find<QPushButton>("checkUpdate");
  auto* pages = find<QStackedWidget>("phasePages");
  EXPECT_EQ(check->text(), QStringLiteral("检查更新"));
  EXPECT_FALSE(pages->isVisible());

  QTest::mouseClick(check, Qt::LeftButton);
  // The fake holds the answer back, so the busy state lasts until the completion is called and can
  // be read without a race.
  EXPECT_EQ(check->text(), QStringLiteral("检查中…"));
  EXPECT_FALSE(check->isEnabled());
  fakes.pendingCheck(std::nullopt, std::nullopt);
  EXPECT_TRUE(check->isEnabled());
  EXPECT_TRUE(find<QLabel>("upToDate")->isVisible());

  QTest::mouseClick(check, Qt::LeftButton);
  fakes.pendingCheck(release("9.9.9"), std::nullopt);
  EXPECT_EQ(find<QLabel>("availableTitle")->text(), QStringLiteral("可更新到 9.9.9"));
  EXPECT_EQ(find<QLabel>("availableNotes")->text(), QStringLiteral("修复若干问题"));
  auto* download = find<QPushButton>("downloadInstall");
  EXPECT_TRUE(download->isVisible());

  // While the download runs both buttons are disabled and the sizes are shown.
  QTest::mouseClick(download, Qt::LeftButton);
  EXPECT_FALSE(check->isEnabled());
  EXPECT_FALSE(download->isEnabled());
  auto* bar = find<QProgressBar>("downloadBar");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(bar->maximum(), 0);  // size unknown yet: indeterminate
  fakes.progress(1572864, 10485760);
  EXPECT_EQ(bar->maximum(), 1000);
  // The bar runs from 0 to 1000 instead of counting bytes: 1572864 / 10485760 is 0.15, hence 150.
  // Byte counts themselves could exceed the int range of a progress bar.
  EXPECT_EQ(bar->value(), 150);
  // One MB is 1048576 bytes here, so the same two numbers read 1.5 and 10.0.
  EXPECT_EQ(find<QLabel>("downloadSizes")->text(), QStringLiteral("1.5 / 10.0 MB"));

  fakes.finish(Updater::Error{0, QStringLiteral("断网")});
  ASSERT_TRUE(waitUntil([&] { return check->isEnabled(); }, 2000));
  auto* message = find<QLabel>("updateMessage");
  EXPECT_EQ(message->text(), QStringLiteral("下载失败: 断网"));
  // The message has to be selectable with the mouse so that a user can copy the error text.
  EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
  // After the failure the download can be started again without another check.
  EXPECT_TRUE(download->isEnabled());
}

TEST_F(SettingsViewTest, UploadButtonStaysEnabled) {
  makeView();
  auto* upload = find<QPushButton>("uploadLogs");
  auto* state = find<QLabel>("logState");
  // With no upload started there is no state text, and the label takes no part in the window.
  EXPECT_FALSE(state->isVisible());
  QTest::mouseClick(upload, Qt::LeftButton);
  // The button stays usable while an upload runs, which is how overlapping uploads can come about;
  // the model test above covers their order.
  EXPECT_TRUE(upload->isEnabled());
  EXPECT_EQ(state->text(), QStringLiteral("上传中…"));
  fakes.uploads.first()(QStringLiteral("日志已上传，服务端可直接查看"));
  EXPECT_EQ(state->text(), QStringLiteral("日志已上传，服务端可直接查看"));
}

}  // namespace
