#include "windows/zarvo_app.h"

#include <QApplication>

#include "prefs/launch_config.h"
#include "support/app_support.h"
#include "support/self_update.h"
#include "windows/main_window.h"
#include "windows/session_host.h"
#include "windows/settings_view.h"
#include "windows/test_hooks.h"
#include "windows/ui_style.h"

namespace ZarvoApp {

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("zar_vo"));
  QApplication::setApplicationDisplayName(QStringLiteral("zar_vo"));
  // Closing the last window ends the application, the platform's default; a session window
  // closed by the user keeps its session, so only the main window's close ends the process.
  QApplication::setQuitOnLastWindowClosed(true);

  AppSupport::start();
  const LaunchConfig& config = LaunchConfig::shared();
  // The self-update ends the process by itself once it has started the installer.
  if (SelfUpdate::startFromCommandLine(config) == SelfUpdate::Start::NotABundle) return 1;

  Ui::installApplicationFont();
  MainWindow window(config, sessionWindowHost());
  window.show();
  // Started from a terminal or a script, the window still comes to the front.
  window.raise();
  window.activateWindow();
  TestHooks::install(&window);
  return app.exec();
}

}  // namespace ZarvoApp
