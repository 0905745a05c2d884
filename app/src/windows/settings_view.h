// The settings window's content ("设置"): general settings written straight into the
// preferences, the permission rows, the software update and the diagnostic upload. Creates its
// SettingsModel (or takes one, for tests) and redraws whenever it changes.
#pragma once

#include <QWidget>
#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class SettingsModel;
namespace Ui {
class Dot;
}

class SettingsView : public QWidget {
  Q_OBJECT
 public:
  enum class Permission { Screen, Input };
  // What a permission row opens; by default a message box with the explanation below.
  using PermissionHelp = std::function<void(Permission)>;

  explicit SettingsView(QWidget* parent = nullptr);
  SettingsView(SettingsModel* model, QWidget* parent);  // takes ownership of model

  SettingsModel* model() const { return model_; }
  void setPermissionHelp(PermissionHelp help) { help_ = std::move(help); }
  void refresh();

  // What the Linux host needs for each permission (there is no settings pane to open).
  static QString permissionTitle(Permission p);
  static QString permissionExplanation(Permission p);

  static constexpr int kWidth = 480;
  static constexpr int kHeight = 520;

 private:
  void build();
  QWidget* permissionRow(Permission p, Ui::Dot** dot, QLabel** state);

  SettingsModel* model_;
  PermissionHelp help_;
  QLineEdit* server_;
  QButtonGroup* quality_;
  QLineEdit* securityPwd_;
  QLabel* secretWarning_;
  Ui::Dot* screenDot_;
  QLabel* screenState_;
  Ui::Dot* inputDot_;
  QLabel* inputState_;
  QLabel* permissionNote_;
  QPushButton* checkButton_;
  QStackedWidget* phasePages_;
  QLabel* availableTitle_;
  QLabel* availableNotes_;
  QPushButton* downloadButton_;
  QProgressBar* downloadBar_;
  QLabel* downloadSizes_;
  QLabel* message_;
  QPushButton* uploadButton_;
  QLabel* logState_;
};
