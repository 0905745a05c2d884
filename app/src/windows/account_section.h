// The "我的设备" box of the main window: the login/registration form while logged out; the
// account header and the device list (with "控制" and "传文件" per online device) while logged
// in. Reads and drives an AccountModel and a ControlModel (neither owned).
#pragma once

#include <QWidget>

class AccountModel;
class ControlModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class AccountSection : public QWidget {
  Q_OBJECT
 public:
  AccountSection(AccountModel* account, ControlModel* control, QWidget* parent = nullptr);

  void refresh();

 private:
  void submit();
  void rebuildDevices();

  AccountModel* account_;
  ControlModel* control_;
  QWidget* form_;
  QWidget* loggedInPage_;
  // Logged out.
  QLineEdit* name_;
  QLineEdit* pwd_;
  QLineEdit* invite_;
  QPushButton* submit_;
  QPushButton* toggle_;
  QLabel* message_;
  // Logged in.
  QLabel* username_;
  QLabel* count_;
  QToolButton* refresh_;
  QPushButton* logout_;
  QWidget* empty_;
  QWidget* list_;
  QVBoxLayout* listLayout_;
  QLabel* secretWarning_;
};
