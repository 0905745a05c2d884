// The state of the settings window: the update phase with the release found, the download's
// progress and the messages of the update and of the diagnostic upload, and the two permission
// indicators (refreshed every 2 s). GUI thread only; completions that arrive after the model is
// gone do nothing (in particular no install takes place).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "support/updater.h"

class SettingsModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Phase phase READ phase NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString logState READ logState NOTIFY changed)
  Q_PROPERTY(bool screenOK READ screenOK NOTIFY changed)
  Q_PROPERTY(bool axOK READ axOK NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(bool downloading READ downloading NOTIFY changed)

 public:
  enum class Phase { idle, checking, upToDate, available, downloading, installing };
  Q_ENUM(Phase)

  // What the model calls outside itself; the defaults are the real update engine, uploader,
  // permission queries and process end. Tests replace them.
  struct Services {
    std::function<void(const QString& serverUrl, Updater::CheckCompletion)> check;
    std::function<QPointer<Updater::DLDelegate>(const LatestRelease&, Updater::ProgressFn,
                                                Updater::FinishFn)>
        download;
    // The install step for a downloaded package: digest and signature test, extraction beside
    // the package; the extracted bundle or the error.
    std::function<std::variant<QString, Updater::Error>(const QString& package,
                                                        const LatestRelease&)>
        prepare;
    std::function<void(const QString& newBundle)> spawnInstaller;
    // The bundle the running program sits in; none for a bare executable, which cannot be
    // replaced by the installer.
    std::function<std::optional<QString>()> runningBundle;
    std::function<void(int status)> exitProcess;
    std::function<void(std::function<void(const QString&)>)> uploadLogs;
    std::function<bool()> screenPermission;
    std::function<bool()> inputPermission;
  };
  static Services defaultServices();

  explicit SettingsModel(QObject* parent = nullptr);
  SettingsModel(Services services, QObject* parent);

  Phase phase() const { return phase_; }
  const std::optional<LatestRelease>& available() const { return available_; }
  qint64 received() const { return received_; }
  qint64 total() const { return total_; }
  QString message() const { return message_; }
  QString logState() const { return logState_; }
  bool screenOK() const { return screenOK_; }
  bool axOK() const { return axOK_; }
  bool checking() const { return checking_; }
  bool downloading() const { return downloading_; }

  void check();
  void startDownload();
  void uploadLogs();
  // Sets the two permission indicators anew (the 2 s timer calls it).
  void refreshPermissions();

  // What "下载并安装" says when the program does not run from its bundle.
  static inline const QString kNotABundle = QStringLiteral(
      "当前以裸二进制运行（不在 zar_vo.app 中），无法自动安装：请从 zar_vo.app 运行本应用，"
      "或手动下载新版本");

  static constexpr int kPermissionIntervalMs = 2000;
  static constexpr int kQuitDelayMs = 400;

 signals:
  // Any published value changed; the view redraws.
  void changed();

 private:
  void finishDownload(const Updater::DownloadResult& result, const LatestRelease& release);

  Services services_;
  Phase phase_ = Phase::idle;
  std::optional<LatestRelease> available_;
  qint64 received_ = 0;
  qint64 total_ = 0;
  QString message_;
  QString logState_;
  bool screenOK_ = false;
  bool axOK_ = false;
  bool checking_ = false;
  bool downloading_ = false;
  QPointer<Updater::DLDelegate> dlSession_;
  QTimer timer_;
};
