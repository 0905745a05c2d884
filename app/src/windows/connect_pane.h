// The main window's right pane, "连接到其他设备": the account box, the manual connection by ID
// and password (or LAN address and direct password), the running file transfer, the running
// connection and the hint. Reads and drives a ControlModel and an AccountModel (neither owned).
#pragma once

#include <QWidget>

class AccountModel;
class AccountSection;
class ControlModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
namespace Ui {
class Card;
}

class ConnectPane : public QWidget {
  Q_OBJECT
 public:
  ConnectPane(ControlModel* control, AccountModel* account, QWidget* parent = nullptr);

  void refresh();
  // The manual connection's action: disconnect while connected, else connect (always with video).
  void connectAction();

 private:
  ControlModel* control_;
  AccountSection* accountSection_;
  QLineEdit* remoteId_;
  QLineEdit* remotePwd_;
  QPushButton* connectButton_;
  QLabel* controlStatus_;
  Ui::Card* transferBox_;
  QLabel* transferTitle_;
  QLabel* transferIndex_;
  QProgressBar* transferBar_;
  QLabel* transferSizes_;
  QLabel* transferSpeed_;
  Ui::Card* connectionBox_;
  QLabel* connectionTitle_;
  QLabel* latency_;
  QLabel* fps_;
  QPushButton* sendFiles_;
  QPushButton* disconnect_;
  QLabel* hint_;
};
