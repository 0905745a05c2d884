// The rules the main window derives from its models' values: enabled states, titles, hints and
// the figures of the device, transfer and connection rows.
#include <gtest/gtest.h>

#include "account/account_model.h"
#include "app/test_support.h"
#include "models/control_model.h"
#include "windows/ui_style.h"
#include "windows/view_text.h"

namespace {

struct ManualCase {
  const char* name;
  bool connected;
  bool connecting;
  const char* id;
  const char* pwd;
  bool fieldsEnabled;
  const char* title;
  bool buttonEnabled;
};

void PrintTo(const ManualCase& c, std::ostream* os) { *os << c.name; }

class ManualConnectTest : public testing::TestWithParam<ManualCase> {};

TEST_P(ManualConnectTest, FieldsAndButton) {
  const ManualCase& c = GetParam();
  const auto m = ViewText::manualConnect(c.connected, c.connecting, QString::fromUtf8(c.id),
                                         QString::fromUtf8(c.pwd));
  EXPECT_EQ(m.fieldsEnabled, c.fieldsEnabled);
  EXPECT_EQ(m.buttonTitle, QString::fromUtf8(c.title));
  EXPECT_EQ(m.buttonEnabled, c.buttonEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManualConnectTest,
    testing::Values(ManualCase{"BothEmpty", false, false, "", "", true, "连接", false},
                    // The model then reports the missing ID itself.
                    ManualCase{"OnlyPassword", false, false, "", "123456", true, "连接", true},
                    // The account token may stand in for the password.
                    ManualCase{"OnlyId", false, false, "482913", "", true, "连接", true},
                    ManualCase{"LanAddress", false, false, "192.168.1.5:8900", "x", true, "连接",
                               true},
                    ManualCase{"Connecting", false, true, "482913", "1", false, "连接中…", false},
                    ManualCase{"ConnectedEmptyFields", true, false, "", "", false, "断开", true},
                    ManualCase{"Connected", true, false, "482913", "1", false, "断开", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewTextTest, HintFollowsConnectionAndFileChannel) {
  EXPECT_FALSE(ViewText::hint(true, false).has_value());
  EXPECT_FALSE(ViewText::hint(true, true).has_value());
  EXPECT_EQ(ViewText::hint(false, true).value(),
            QStringLiteral("文件通道不传输画面，选择文件后直接推送到对方下载目录。"));
  EXPECT_EQ(ViewText::hint(false, false).value(),
            QStringLiteral(
                "提示：登录同账号后可在上方设备列表一键免密连接；连接成功会弹出独立会话窗口。"));
}

struct DeviceCase {
  const char* name;
  AccountDevice device;
  const char* title;
  const char* detail;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }

class DeviceTextTest : public testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceTextTest, TitleAndDetail) {
  const DeviceCase& c = GetParam();
  EXPECT_EQ(ViewText::deviceTitle(c.device), QString::fromUtf8(c.title));
  EXPECT_EQ(ViewText::deviceDetail(c.device), QString::fromUtf8(c.detail));
}

AccountDevice device(const char* id, const char* name, const char* ver, bool online) {
  AccountDevice d;
  d.id = QString::fromUtf8(id);
  d.name = QString::fromUtf8(name);
  d.ver = QString::fromUtf8(ver);
  d.online = online;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceTextTest,
    testing::Values(DeviceCase{"NamedOnlineWithVersion", device("111222", "书房", "1.4.2", true),
                               "书房", "111222 · 在线 · v1.4.2"},
                    DeviceCase{"NoName", device("333444", "", "2.0", false), "设备 333444",
                               "333444 · 离线 · v2.0"},
                    DeviceCase{"NoVersion", device("555666", "Laptop", "", true), "Laptop",
                               "555666 · 在线"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewTextTest, DeviceDotGreenOnlineFadedGreyOffline) {
  EXPECT_EQ(ViewText::deviceDotColor(true), Ui::green());
  const QColor off = ViewText::deviceDotColor(false);
  EXPECT_NEAR(off.alphaF(), 0.35, 0.01);
  EXPECT_EQ(off.rgb(), Ui::grey().rgb());
}

FileTransferState transfer(qint64 sent, qint64 total, int index, int count, double speed) {
  FileTransferState t;
  t.name = QStringLiteral("报告.pdf");
  t.sent = sent;
  t.total = total;
  t.index = index;
  t.count = count;
  t.speed = speed;
  return t;
}

TEST(ViewTextTest, TransferRows) {
  const auto one = transfer(1'500'000, 12'300'000, 1, 1, 1.5 * 1048576);
  EXPECT_EQ(ViewText::transferTitle(one), QStringLiteral("发送中 · 报告.pdf"));
  EXPECT_FALSE(ViewText::transferIndex(one).has_value());  // a single file shows no position
  EXPECT_EQ(ViewText::transferSizes(one), QStringLiteral("1.5 MB / 12.3 MB"));
  EXPECT_EQ(ViewText::transferSpeed(one), QStringLiteral("1.5 MB/s"));
  EXPECT_NEAR(ViewText::transferFraction(one), 1.5 / 12.3, 1e-9);

  const auto multi = transfer(0, 0, 2, 3, 0);
  EXPECT_EQ(ViewText::transferIndex(multi).value(), QStringLiteral("第 2/3 个"));
  EXPECT_EQ(ViewText::transferFraction(multi), 0.0);  // an unreadable size is no division by 0
  EXPECT_EQ(ViewText::transferSpeed(multi), QStringLiteral("0.0 MB/s"));
  // A size that changed under the sender never draws the bar past its end.
  EXPECT_EQ(ViewText::transferFraction(transfer(20, 10, 1, 1, 0)), 1.0);
}

TEST(ViewTextTest, ConnectionFigures) {
  EXPECT_EQ(ViewText::connectionTitle(true), QStringLiteral("文件通道已建立"));
  EXPECT_EQ(ViewText::connectionTitle(false), QStringLiteral("会话进行中"));
  EXPECT_EQ(ViewText::latencyText(12.9), QStringLiteral("延迟 12 ms"));
  EXPECT_EQ(ViewText::latencyText(0), QStringLiteral("延迟 0 ms"));
  EXPECT_EQ(ViewText::fpsText(30), QStringLiteral("30 fps"));
}

TEST(ViewTextTest, AccountTexts) {
  EXPECT_EQ(ViewText::submitTitle(true), QStringLiteral("注册"));
  EXPECT_EQ(ViewText::submitTitle(false), QStringLiteral("登录"));
  EXPECT_EQ(ViewText::registerToggleTitle(true), QStringLiteral("已有账号"));
  EXPECT_EQ(ViewText::registerToggleTitle(false), QStringLiteral("注册新账号"));
  EXPECT_EQ(ViewText::accountMessageColor(QStringLiteral("注册成功")), Ui::green());
  EXPECT_EQ(ViewText::accountMessageColor(QStringLiteral("密码错误")), Ui::orange());
  EXPECT_EQ(ViewText::deviceCount(3), QStringLiteral("共 3 台设备"));
}

TEST(ViewTextTest, ShareButtonAndWhatCanBeCopied) {
  using SB = ViewText::ShareButton;
  EXPECT_EQ(ViewText::shareButton(false, false), (SB{QStringLiteral("开启共享"), true}));
  EXPECT_EQ(ViewText::shareButton(true, false), (SB{QStringLiteral("停止共享"), true}));
  EXPECT_EQ(ViewText::shareButton(false, true), (SB{QStringLiteral("正在开启…"), false}));
  for (const char* placeholder : {"------", "----", "直连模式", ""})
    EXPECT_FALSE(ViewText::copyable(QString::fromUtf8(placeholder))) << placeholder;
  for (const char* real : {"123456789", "s7weswfj", "4321"})
    EXPECT_TRUE(ViewText::copyable(QString::fromUtf8(real))) << real;
}

TEST(ViewTextTest, DownloadSizesInMebibytes) {
  EXPECT_EQ(ViewText::downloadSizes(1572864, 10485760), QStringLiteral("1.5 / 10.0 MB"));
  EXPECT_EQ(ViewText::downloadSizes(0, 0), QStringLiteral("0.0 / 0.0 MB"));
}

}  // namespace
