// The application's main window "zar_vo": creates and owns the share, control and account models,
// shows the content view at its fixed size, offers the settings window from the menu bar
// ("设置…", Ctrl+,), and puts the status icon into the tray.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "prefs/launch_config.h"
#include "windows/settings_view.h"

class AccountModel;
class ContentView;
class ControlModel;

class ShareModel;
class SessionWindowHost;
class TrayIcon;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // `sessions` opens the session window of a video connection (not owned; may be null).
  MainWindow(const LaunchConfig& config, SessionWindowHost* sessions, QWidget* parent = nullptr);
  ~MainWindow() override;

  ShareModel* shareModel() const { return share_; }
  ControlModel* controlModel() const { return control_; }
  AccountModel* accountModel() const { return account_; }
  ContentView* contentView() const { return content_; }
  // The open settings window, if any.
  SettingsView* settingsWindow() const { return settings_; }
  // The status icon; none where the desktop has no tray.
  TrayIcon* trayIcon() const { return tray_; }

 public slots:
  // Opens the settings window (480 x 520, centred on this window), or raises the open one.
  void openSettings();

 private:
  ShareModel* share_;
  ControlModel* control_;
  AccountModel* account_;
  ContentView* content_;
  QPointer<SettingsView> settings_;
  TrayIcon* tray_ = nullptr;
};
