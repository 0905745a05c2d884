// The application's entry: logging first, then the command line, the command-line self-update
// when asked (without any window or display), then the main window brought to the front.
// Returns the process's exit status.
#pragma once

#include <functional>

class MainWindow;

namespace ZarvoApp {

struct Options {
  // Called once the main window is shown, before the event loop runs (programs built on the
  // application, such as the test drivers, attach to the window here).
  std::function<void(MainWindow&)> onWindowShown;
};

int run(int argc, char** argv, const Options& options = {});

}  // namespace ZarvoApp
