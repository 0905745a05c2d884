// The parsed command line. Only records what was asked; the entry, the models and the main window
// act on it.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct LaunchConfig {
  bool autoShare = false;
  std::optional<QString> autoConnectHost;
  std::optional<QString> autoConnectId;
  std::optional<QString> autoConnectPwd;
  std::optional<QString> token;
  std::optional<QString> sendFile;
  std::optional<QString> server;
  bool updateNow = false;
  quint16 port = 8900;

  // `args` is the whole argument list, the program path at index 0 included.
  static LaunchConfig parse(const QStringList& args);
  // Parsed from QCoreApplication::arguments() on first use (an application must exist then);
  // never changed afterwards.
  static const LaunchConfig& shared();
};
