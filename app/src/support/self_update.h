// The command-line self-update ("--update"): check, download, verify, extract, start the
// installer, then end the process. Prints "[更新] " lines to standard output (the run's log).
#pragma once

#include <QString>
#include <functional>

struct LaunchConfig;

namespace SelfUpdate {

struct Hooks {
  // Ends the process with a status. Default: QCoreApplication::exit from the event loop, so the
  // entry's exec() returns that status (the entry must return it from main).
  std::function<void(int status)> exit;
  // Starts the installer for the extracted bundle. Default: Updater::spawnInstaller.
  std::function<void(const QString& newBundle)> install;
};

// Returns at once; the work goes on in the event loop and ends through hooks.exit.
void run(const QString& serverUrl, Hooks hooks = {});

enum class Start { NotAsked, Started, NotABundle };
// The entry's step for "--update": starts run() with "--server" or the default server when the
// program runs from a bundle; otherwise prints why not (the entry then ends with status 1).
Start startFromCommandLine(const LaunchConfig& config, Hooks hooks = {});

}  // namespace SelfUpdate
