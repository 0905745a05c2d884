// The status icon in the system tray: whether this computer is shared (and whether a controller is
// connected), the device ID in its tooltip and menu, and a menu to show the main window, switch
// sharing on or off, and quit. Made only where the desktop has a tray. GUI thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;
class ShareModel;

class TrayIcon : public QObject {
  Q_OBJECT
 public:
  // What the icon shows for a state of the share model.
  struct Look {
    QString tooltip;
    QString stateLine;    // the menu's first, inert line
    QString shareAction;  // "开启共享" / "停止共享"
    bool shareEnabled = true;
    enum class Dot { Idle, Sharing, Controlled } dot = Dot::Idle;
    bool operator==(const Look&) const = default;
  };
  static Look lookOf(bool sharing, bool starting, bool controlled, const QString& deviceId);
  static QIcon iconOf(Look::Dot dot);

  // `window` is shown by the menu and by a click on the icon; neither is owned.
  TrayIcon(ShareModel* share, QMainWindow* window, QObject* parent = nullptr);

  QSystemTrayIcon* icon() const { return icon_; }
  QMenu* menu() const { return menu_; }
  Look look() const { return look_; }

 private:
  void refresh();

  ShareModel* share_;
  QMainWindow* window_;
  QSystemTrayIcon* icon_;
  QMenu* menu_;
  QAction* state_;
  QAction* shareAction_;
  Look look_;
};
