// The content of the session window: the video view filling it on black, and a floating toolbar
// over its top edge (session label, round-trip time and frame rate, the quality and
// key-combination menus, full screen, send files, disconnect). The toolbar shows while the
// pointer is inside the view and hides when it leaves. The labels follow the model; the quality
// menu checks the width last asked for and the full-screen button is checked in full screen.
// Local files dropped onto the view are sent to the host (the model's file queue). GUI thread
// only.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <span>

class ControlModel;
class QFrame;
class QLabel;
class QMimeData;
class QToolButton;
class VideoView;

class RemoteSessionView : public QWidget {
  Q_OBJECT

 public:
  struct QualityEntry {
    const char* text;  // UTF-8
    quint32 width;
  };
  struct ComboEntry {
    const char* text;  // UTF-8
    quint16 keyCode;   // Mac virtual key code
    quint64 flags;     // CGEventFlags
  };
  static std::span<const QualityEntry> qualityEntries();
  static std::span<const ComboEntry> comboEntries();

  explicit RemoteSessionView(ControlModel* model, QWidget* parent = nullptr);

  VideoView* videoView() const { return video_; }
  QWidget* toolbar() const;
  bool barShown() const { return showBar_; }

  // Where the control-channel texts of the video view and the menus go instead of the model
  // (the model drops them while no session is up; tests read them here). A key combination is
  // then a key-down at once and its key-up 50 ms later, as the model's sendCombo does.
  using Sink = std::function<void(const QString&)>;
  void setSink(Sink sink);

  // The local files of a drag (none for anything else).
  static QStringList droppedFiles(const QMimeData* mime);

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void setBarShown(bool shown);
  void refresh();
  void placeToolbar();
  void sendQuality(quint32 width);
  void sendCombo(quint16 keyCode, quint64 flags);
  void toggleFullScreen();
  void syncFullScreen();

  QPointer<ControlModel> model_;
  VideoView* video_;
  QFrame* bar_;
  QLabel* label_;
  QLabel* rtt_;
  QLabel* fps_;
  QToolButton* fullScreen_;
  QLabel* dropHint_;
  bool filtering_ = false;
  bool showBar_ = true;
  Sink sink_;
};
