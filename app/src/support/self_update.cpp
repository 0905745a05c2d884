/*
 * Drives an update from the command line and reports progress as lines on standard output.
 * startFromCommandLine decides whether to start; run then chains Updater::check,
 * Updater::startDownload and finishDownload through callbacks in the event loop. The hooks are
 * copied into those callbacks, because run has returned long before they fire. A started run ends
 * through hooks.exit, with 0 for no update or a started installer and 1 for a failed download or
 * preparation.
 */
#include "support/self_update.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

#include "prefs/app_prefs.h"
#include "prefs/launch_config.h"
#include "support/updater.h"

namespace SelfUpdate {
namespace {

void say(const QString& line) {
  // Flushed after the line, because standard output is buffered when it goes to a file or pipe and
  // progress would otherwise show up late.
  std::fputs((QStringLiteral("[更新] ") + line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

Hooks withDefaults(Hooks h) {
  if (!h.exit) {
    h.exit = [](int status) {
      // Queued: the check may answer before the event loop runs, and exit() does nothing then.
      QTimer::singleShot(0, QCoreApplication::instance(),
                         [status] { QCoreApplication::exit(status); });
    };
  }
  if (!h.install) h.install = Updater::spawnInstaller;
  return h;
}

void finishDownload(const LatestRelease& release, const Updater::DownloadResult& result,
                    const Hooks& hooks) {
  // A release refused before the download (signature, digest, version) reports like one refused
  // after it; the download's own failures (address, transfer, size) as download failures.
  auto fail = [&](const Updater::Error& err, bool downloading) {
    if (err.code == 2) {
      say(QStringLiteral("校验和不匹配"));
    } else if (downloading && (err.code == 0 || err.code == 1 || err.code == 8)) {
      say(QStringLiteral("下载失败: ") + err.description);
    } else {
      say(QStringLiteral("失败: ") + err.description);
    }
    hooks.exit(1);
  };
  // An error here comes from startDownload or the transfer, one from prepareInstall below comes
  // after it; the flag picks the wording for codes 0, 1 and 8.
  if (const auto* err = std::get_if<Updater::Error>(&result)) return fail(*err, true);
  auto extracted = Updater::prepareInstall(std::get<QString>(result), release);
  if (const auto* err = std::get_if<Updater::Error>(&extracted)) return fail(*err, false);
  hooks.install(std::get<QString>(extracted));
  say(QStringLiteral("安装完成，重启中…"));
  // The installer script waits for this process to quit. The exit hook is copied, since the hooks
  // reference may be gone when the timer fires.
  QTimer::singleShot(500, QCoreApplication::instance(), [exit = hooks.exit] { exit(0); });
}

}  // namespace

void run(const QString& serverUrl, Hooks h) {
  const Hooks hooks = withDefaults(std::move(h));
  say(QStringLiteral("检查 ") + serverUrl + QStringLiteral(" …"));
  Updater::check(serverUrl,
                 [hooks](std::optional<LatestRelease> release, std::optional<QString> message) {
                   if (!release) {
                     say(QStringLiteral("无可用更新（") +
                         message.value_or(QStringLiteral("已是最新")) + QStringLiteral("）"));
                     hooks.exit(0);
                     return;
                   }
                   say(QStringLiteral("下载 ") + release->version + QStringLiteral(" …"));
                   const LatestRelease rel = *release;
                   Updater::startDownload(
                       rel,
                       [](qint64 written, qint64 expected) {
                         // An unknown size arrives as -1, and 0 would divide by zero. 50 of 200
                         // bytes prints 25%.
                         if (expected >= 1)
                           say(QString::number(written * 100 / expected) + QLatin1Char('%'));
                       },
                       [rel, hooks](const Updater::DownloadResult& result) {
                         finishDownload(rel, result, hooks);
                       });
                 });
}

Start startFromCommandLine(const LaunchConfig& config, Hooks hooks) {
  if (!config.updateNow) return Start::NotAsked;
  if (!Updater::runningBundle()) {
    say(QStringLiteral("--update 需要 .app 形式运行（当前是裸二进制）"));
    return Start::NotABundle;
  }
  run(config.server.value_or(AppPrefs::defaultServerUrl()), std::move(hooks));
  return Start::Started;
}

}  // namespace SelfUpdate
