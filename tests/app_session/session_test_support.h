// Shared pieces of the session-window tests: event-loop waits and a sink that records the
// control-channel texts the views produce.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <functional>
#include <ostream>

#include "common/qt_wait.h"

namespace sessiontest {

// Whether this process runs on a real X display (the OpenGL cases need one).
bool onDisplay();

// Runs the event loop until `done` holds or `ms` pass; the final value of `done`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  return qtwait::waitUntil(done, ms);
}

inline void idle(int ms) {
  waitUntil([] { return false; }, ms);
}

// Collects texts; sink() is what a view's setSink takes.
struct Texts {
  QStringList seen;
  std::function<void(const QString&)> sink() {
    return [this](const QString& t) { seen << t; };
  }
  QStringList take() {
    QStringList out = seen;
    seen.clear();
    return out;
  }
};

}  // namespace sessiontest
