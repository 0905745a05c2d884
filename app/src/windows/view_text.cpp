#include "windows/view_text.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "account/account_model.h"
#include "models/control_model.h"
#include "windows/ui_style.h"

namespace ViewText {

ShareButton shareButton(bool sharing, bool starting) {
  if (starting) return {QStringLiteral("正在开启…"), false};
  return {sharing ? QStringLiteral("停止共享") : QStringLiteral("开启共享"), true};
}

bool copyable(const QString& shown) {
  return !shown.isEmpty() && shown != QLatin1String("------") && shown != QLatin1String("----") &&
         shown != QStringLiteral("直连模式");
}

QColor permissionColor(bool granted) { return granted ? Ui::green() : Ui::orange(); }

QColor shareStatusColor(bool sharing) { return sharing ? Ui::green() : Ui::secondary(); }

ManualConnect manualConnect(bool connected, bool connecting, const QString& remoteId,
                            const QString& remotePwd) {
  ManualConnect m;
  m.fieldsEnabled = !connected && !connecting;
  m.buttonTitle = connected    ? QStringLiteral("断开")
                  : connecting ? QStringLiteral("连接中…")
                               : QStringLiteral("连接");
  m.buttonEnabled = !connecting && (connected || !remoteId.isEmpty() || !remotePwd.isEmpty());
  return m;
}

std::optional<QString> hint(bool connected, bool filesOnly) {
  if (connected) return std::nullopt;
  return filesOnly
             ? QStringLiteral("文件通道不传输画面，选择文件后直接推送到对方下载目录。")
             : QStringLiteral(
                   "提示：登录同账号后可在上方设备列表一键免密连接；连接成功会弹出独立会话窗口。");
}

QString submitTitle(bool registering) {
  return registering ? QStringLiteral("注册") : QStringLiteral("登录");
}

QString registerToggleTitle(bool registering) {
  return registering ? QStringLiteral("已有账号") : QStringLiteral("注册新账号");
}

QColor accountMessageColor(const QString& message) {
  return message.contains(QStringLiteral("成功")) ? Ui::green() : Ui::orange();
}

QString deviceCount(qsizetype n) { return QStringLiteral("共 %1 台设备").arg(n); }

QString deviceTitle(const AccountDevice& d) {
  return d.name.isEmpty() ? QStringLiteral("设备 ") + d.id : d.name;
}

QString deviceDetail(const AccountDevice& d) {
  QString s =
      d.id + QStringLiteral(" · ") + (d.online ? QStringLiteral("在线") : QStringLiteral("离线"));
  if (!d.ver.isEmpty()) s += QStringLiteral(" · v") + d.ver;
  return s;
}

QColor deviceDotColor(bool online) {
  return online ? Ui::green() : Ui::withOpacity(Ui::grey(), 0.35);
}

QString transferTitle(const FileTransferState& t) { return QStringLiteral("发送中 · ") + t.name; }

std::optional<QString> transferIndex(const FileTransferState& t) {
  if (t.count < 2) return std::nullopt;
  return QStringLiteral("第 %1/%2 个").arg(t.index).arg(t.count);
}

double transferFraction(const FileTransferState& t) {
  if (t.total < 1) return 0;
  return std::clamp(static_cast<double>(t.sent) / static_cast<double>(t.total), 0.0, 1.0);
}

QString fileSize(qint64 bytes) {
  // Decimal units, as file managers show file sizes ("12.3 MB").
  return QLocale(QLocale::English).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString transferSizes(const FileTransferState& t) {
  return fileSize(t.sent) + QStringLiteral(" / ") + fileSize(t.total);
}

QString transferSpeed(const FileTransferState& t) {
  return QString::asprintf("%.1f MB/s", t.speed / 1048576.0);
}

QString connectionTitle(bool filesOnly) {
  return filesOnly ? QStringLiteral("文件通道已建立") : QStringLiteral("会话进行中");
}

QString latencyText(double rttMs) {
  const double whole = std::isfinite(rttMs) ? std::trunc(rttMs) : 0.0;
  return QStringLiteral("延迟 %1 ms").arg(static_cast<qint64>(whole));
}

QString fpsText(int fps) { return QStringLiteral("%1 fps").arg(fps); }

QString downloadSizes(qint64 received, qint64 total) {
  const auto mb = [](qint64 b) {
    return QString::number(static_cast<double>(b) / 1048576.0, 'f', 1);
  };
  return mb(received) + QStringLiteral(" / ") + mb(total) + QStringLiteral(" MB");
}

}  // namespace ViewText
