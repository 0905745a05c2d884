// The texts, colours and enabled states the main window derives from its models' values: plain
// functions, so the rules are kept in one place and can be checked without building windows.
#pragma once

#include <QColor>
#include <QString>
#include <optional>

struct AccountDevice;
struct FileTransferState;

namespace ViewText {

// Left pane.
// The share button: "停止共享" while sharing, "开启共享" otherwise, and disabled with "正在开启…"
// while a start through the server is under way.
struct ShareButton {
  QString title;
  bool enabled = true;
  bool operator==(const ShareButton&) const = default;
};
ShareButton shareButton(bool sharing, bool starting);
// Whether a shown device ID or password is a real one (not "------", "----" or "直连模式").
bool copyable(const QString& shown);
QColor permissionColor(bool granted);
QColor shareStatusColor(bool sharing);

// Manual connection: both fields and the button.
struct ManualConnect {
  bool fieldsEnabled = true;
  QString buttonTitle;
  bool buttonEnabled = false;
  bool operator==(const ManualConnect&) const = default;
};
ManualConnect manualConnect(bool connected, bool connecting, const QString& remoteId,
                            const QString& remotePwd);

// The hint under the boxes; none while connected.
std::optional<QString> hint(bool connected, bool filesOnly);

// Account section.
QString submitTitle(bool registering);
QString registerToggleTitle(bool registering);
QColor accountMessageColor(const QString& message);
QString deviceCount(qsizetype n);
QString deviceTitle(const AccountDevice& d);
QString deviceDetail(const AccountDevice& d);
QColor deviceDotColor(bool online);

// Transfer box.
QString transferTitle(const FileTransferState& t);
std::optional<QString> transferIndex(const FileTransferState& t);  // only for 2 or more files
double transferFraction(const FileTransferState& t);               // 0..1
QString fileSize(qint64 bytes);
QString transferSizes(const FileTransferState& t);
QString transferSpeed(const FileTransferState& t);

// Connection box.
QString connectionTitle(bool filesOnly);
QString latencyText(double rttMs);
QString fpsText(int fps);

// Settings: "x.y / z.w MB" of a download.
QString downloadSizes(qint64 received, qint64 total);

}  // namespace ViewText
