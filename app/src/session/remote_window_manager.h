// The session window of a controller's video session: one at a time, owned by the process-wide
// manager. Closing it with the window's close button only hides it (the session goes on);
// the control model's disconnect closes and forgets it. GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "models/session_window_host.h"

class ControlModel;
class RemoteSessionView;

class RemoteWindowManager : public SessionWindowHost {
 public:
  // Never destroyed: a model may call it until the process ends.
  static RemoteWindowManager& shared();

  // Raises the window when it is shown; otherwise makes a new one (at least 800 x 520, titled
  // "远程控制 · " + the session label) centred on the screen: as large as it was last time for
  // this device (1280 x 800 the first time) and in full screen when it was left in full screen.
  void open(ControlModel* model) override;
  void close() override;

  QWidget* window() const { return window_; }
  RemoteSessionView* sessionView() const { return view_; }
  ControlModel* model() const { return model_; }

 private:
  RemoteWindowManager() = default;
  void dropWindow();

  QPointer<QWidget> window_;
  QPointer<RemoteSessionView> view_;
  QPointer<ControlModel> model_;
};
