// The main window's left pane, "本机被控": this computer's device ID and temporary password with
// copy buttons, the share button, the two permission indicators and the share status. Reads and
// drives a ShareModel (not owned); redraws whenever one of its values changes.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class ShareModel;
namespace Ui {
class Dot;
}

class SharePane : public QWidget {
  Q_OBJECT
 public:
  explicit SharePane(ShareModel* model, QWidget* parent = nullptr);

  // Reads the model and the two permission states anew.
  void refresh();

 private:
  ShareModel* model_;
  QLabel* deviceId_;
  QLabel* password_;
  QToolButton* copyId_;
  QToolButton* copyPwd_;
  QPushButton* shareButton_;
  QProgressBar* startingBar_;
  Ui::Dot* screenDot_;
  Ui::Dot* inputDot_;
  QLabel* status_;
};
