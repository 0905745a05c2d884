#include "windows/main_window.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include "account/account_model.h"
#include "models/control_model.h"
#include "models/share_model.h"
#include "windows/content_view.h"
#include "windows/file_picker.h"
#include "windows/settings_view.h"
#include "windows/tray_icon.h"

MainWindow::MainWindow(const LaunchConfig& config, SessionWindowHost* sessions, QWidget* parent)
    : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("zar_vo"));
  share_ = new ShareModel(this);
  control_ = new ControlModel(this);
  account_ = new AccountModel(this);
  control_->setSessionWindowHost(sessions);
  control_->setFilePicker([] { return FilePicker::pickFilesAndFolders(); });

  content_ = new ContentView(share_, control_, account_, config, this);
  setCentralWidget(content_);

  auto* menu = menuBar()->addMenu(QStringLiteral("zar_vo"));
  auto* settings = menu->addAction(QStringLiteral("设置…"));
  settings->setObjectName(QStringLiteral("openSettings"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  settings->setMenuRole(QAction::PreferencesRole);
  connect(settings, &QAction::triggered, this, &MainWindow::openSettings);
  menu->addSeparator();
  auto* quit = menu->addAction(QStringLiteral("退出"));
  quit->setShortcut(QKeySequence::Quit);
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, qApp, &QApplication::closeAllWindows);

  // Sharing state and device ID in the tray, where the desktop has one.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new TrayIcon(share_, this, this);
    tray_->icon()->show();
  }

  // The window takes exactly the size of its content (and the menu bar).
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

MainWindow::~MainWindow() {
  // The settings window is a top-level window of its own; it does not outlive the application's
  // main window.
  delete settings_.data();
}

void MainWindow::openSettings() {
  if (!settings_) {
    settings_ = new SettingsView(nullptr);
    settings_->setAttribute(Qt::WA_DeleteOnClose);
    settings_->setFixedSize(SettingsView::kWidth, SettingsView::kHeight);
    QRect area = geometry();
    if (!isVisible() && screen()) area = screen()->availableGeometry();
    settings_->move(area.center() - QPoint(SettingsView::kWidth / 2, SettingsView::kHeight / 2));
  }
  settings_->show();
  settings_->raise();
  settings_->activateWindow();
}
