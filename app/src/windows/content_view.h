// The main window's content: the two panes side by side at the fixed size 880 x 560, and the
// start-up actions the launch configuration asks for (token, login restore, automatic share or
// connection, the delayed test file). The models are not owned.
#pragma once

#include <QWidget>
#include <functional>

#include "prefs/launch_config.h"

class AccountModel;
class ConnectPane;
class ControlModel;
class SharePane;
class ShareModel;

class ContentView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 880;
  static constexpr int kHeight = 560;
  static constexpr int kSendFileDelayMs = 6000;

  // Sends one file on the controller session; blocking, runs off the GUI thread. The default is
  // the core's zvo_control_send_file.
  using SendFile = std::function<int(const QString& path)>;

  ContentView(ShareModel* share, ControlModel* control, AccountModel* account, LaunchConfig config,
              QWidget* parent = nullptr);

  void setSendFile(SendFile f) { sendFile_ = std::move(f); }
  // Runs once; the first show calls it.
  void onAppear();
  SharePane* sharePane() const { return sharePane_; }
  ConnectPane* connectPane() const { return connectPane_; }

 signals:
  // The delayed test file's send ended (rc as the core returned it).
  void testFileSent(int rc);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void autoStart();
  void sendTestFileLater(const QString& path);

  ShareModel* share_;
  ControlModel* control_;
  AccountModel* account_;
  LaunchConfig config_;
  SendFile sendFile_;
  SharePane* sharePane_;
  ConnectPane* connectPane_;
  bool appeared_ = false;
};
