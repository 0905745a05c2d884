#include "windows/zarvo_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "prefs/launch_config.h"
#include "support/app_support.h"
#include "support/self_update.h"
#include "windows/main_window.h"
#include "windows/session_host.h"
#include "windows/settings_view.h"
#include "windows/ui_style.h"

namespace ZarvoApp {
namespace {

QStringList argumentsOf(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  return args;
}

// Whether Qt can find a display to open windows on. Without one its platform plugin aborts the
// process; the user gets a line in the log and a plain exit status instead.
bool haveDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") ||
         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
         !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

// "--update": no window, no display; the self-update ends the process by itself.
int runSelfUpdate(int argc, char** argv, const LaunchConfig& config) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("zar_vo"));
  if (SelfUpdate::startFromCommandLine(config) == SelfUpdate::Start::NotABundle) return 1;
  return app.exec();
}

}  // namespace

int run(int argc, char** argv, const Options& options) {
  // Logging before anything else prints (Qt's own start-up messages included).
  AppSupport::start();
  // The command line is read before an application object exists: it decides which one is made.
  const LaunchConfig config = LaunchConfig::parse(argumentsOf(argc, argv));
  if (config.updateNow) return runSelfUpdate(argc, argv, config);

  if (!haveDisplay()) {
    std::puts("[support] 没有可用的图形显示（DISPLAY 未设置），无法打开窗口");
    std::fflush(stdout);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zar_vo"));
  QApplication::setApplicationDisplayName(QStringLiteral("zar_vo"));
  // Closing the last window ends the application, the platform's default; a session window
  // closed by the user keeps its session, so only the main window's close ends the process.
  QApplication::setQuitOnLastWindowClosed(true);

  Ui::installApplicationFont();
  MainWindow window(LaunchConfig::shared(), sessionWindowHost());
  window.show();
  // Started from a terminal or a script, the window still comes to the front.
  window.raise();
  window.activateWindow();
  if (options.onWindowShown) options.onWindowShown(window);
  return app.exec();
}

}  // namespace ZarvoApp
