// What ControlModel needs from the session window's manager, without depending on widgets.
#pragma once

class ControlModel;

class SessionWindowHost {
 public:
  virtual ~SessionWindowHost() = default;
  // GUI thread: open (or raise) the session window of a video session that just came up.
  virtual void open(ControlModel* model) = 0;
  // GUI thread: close the session window, if one is open, and forget it.
  virtual void close() = 0;
};
