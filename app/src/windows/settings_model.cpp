#include "windows/settings_model.h"

#include <QCoreApplication>

#include "prefs/app_prefs.h"
#include "support/uploader.h"
#include "zarvo.h"

SettingsModel::Services SettingsModel::defaultServices() {
  Services s;
  s.check = [](const QString& url, Updater::CheckCompletion done) {
    Updater::check(url, std::move(done));
  };
  s.download = [](const LatestRelease& r, Updater::ProgressFn p, Updater::FinishFn f) {
    return Updater::startDownload(r, std::move(p), std::move(f));
  };
  s.prepare = [](const QString& package,
                 const LatestRelease& release) -> std::variant<QString, Updater::Error> {
    return Updater::prepareInstall(package, release);
  };
  s.spawnInstaller = [](const QString& bundle) { Updater::spawnInstaller(bundle); };
  s.runningBundle = [] { return Updater::runningBundle(); };
  // Through the event loop, so main() returns and the installer sees the process end.
  s.exitProcess = [](int status) { QCoreApplication::exit(status); };
  s.uploadLogs = [](std::function<void(const QString&)> done) {
    Uploader::uploadAsync(std::move(done));
  };
  s.screenPermission = [] { return zvo_screen_permission(); };
  s.inputPermission = [] { return zvo_input_permission(); };
  return s;
}

SettingsModel::SettingsModel(QObject* parent) : SettingsModel(defaultServices(), parent) {}

SettingsModel::SettingsModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  screenOK_ = services_.screenPermission();
  axOK_ = services_.inputPermission();
  timer_.setInterval(kPermissionIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &SettingsModel::refreshPermissions);
  timer_.start();
}

void SettingsModel::refreshPermissions() {
  const bool screen = services_.screenPermission();
  const bool input = services_.inputPermission();
  if (screen == screenOK_ && input == axOK_) return;
  screenOK_ = screen;
  axOK_ = input;
  emit changed();
}

void SettingsModel::check() {
  checking_ = true;
  phase_ = Phase::checking;
  message_.clear();
  emit changed();
  QPointer<SettingsModel> self(this);
  // The engine calls back on the GUI thread (at once for an unusable address, else later).
  services_.check(AppPrefs::serverUrl(),
                  [self](std::optional<LatestRelease> release, std::optional<QString> message) {
                    if (!self) return;
                    if (message) {
                      self->phase_ = Phase::idle;
                      self->message_ = *message;
                    } else if (release) {
                      self->available_ = std::move(release);
                      self->phase_ = Phase::available;
                    } else {
                      self->phase_ = Phase::upToDate;
                    }
                    self->checking_ = false;
                    emit self->changed();
                  });
}

void SettingsModel::startDownload() {
  if (!available_) return;
  // The installer replaces the running bundle; a bare executable has none, and downloading for
  // an install that cannot happen would end the application for nothing.
  if (!services_.runningBundle()) {
    message_ = kNotABundle;
    emit changed();
    return;
  }
  const LatestRelease release = *available_;
  phase_ = Phase::downloading;
  downloading_ = true;
  received_ = 0;
  total_ = 0;
  message_.clear();
  emit changed();
  QPointer<SettingsModel> self(this);
  auto progress = [self](qint64 written, qint64 expected) {
    if (!self) return;
    self->received_ = written;
    self->total_ = expected;
    emit self->changed();
  };
  // A refused address reports its completion at once, from inside the call below; it is carried
  // to the next turn of the event loop so that it runs after the refusal has been handled here.
  auto finished = [self, release](const Updater::DownloadResult& result) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, release, result] {
          if (self) self->finishDownload(result, release);
        },
        Qt::QueuedConnection);
  };
  dlSession_ = services_.download(release, progress, finished);
  if (!dlSession_) {
    phase_ = Phase::idle;
    downloading_ = false;
    message_ = QStringLiteral("下载地址无效");
    emit changed();
  }
}

void SettingsModel::finishDownload(const Updater::DownloadResult& result,
                                   const LatestRelease& release) {
  if (dlSession_) {
    dlSession_->cancel();
    dlSession_ = nullptr;
  }
  downloading_ = false;
  if (const auto* err = std::get_if<Updater::Error>(&result)) {
    phase_ = Phase::available;
    message_ = QStringLiteral("下载失败: ") + err->description;
    emit changed();
    return;
  }
  const auto prepared = services_.prepare(std::get<QString>(result), release);
  if (const auto* err = std::get_if<Updater::Error>(&prepared)) {
    phase_ = Phase::available;
    message_ = QStringLiteral("更新失败: ") + err->description;
    emit changed();
    return;
  }
  phase_ = Phase::installing;
  emit changed();
  services_.spawnInstaller(std::get<QString>(prepared));
  auto exitProcess = services_.exitProcess;
  QTimer::singleShot(kQuitDelayMs, QCoreApplication::instance(), [exitProcess] { exitProcess(0); });
}

void SettingsModel::uploadLogs() {
  logState_ = QStringLiteral("上传中…");
  emit changed();
  QPointer<SettingsModel> self(this);
  services_.uploadLogs([self](const QString& result) {
    if (!self) return;
    self->logState_ = result;
    emit self->changed();
  });
}
