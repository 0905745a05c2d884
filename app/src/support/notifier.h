// User notifications through the freedesktop notification service on the session bus.
#pragma once

#include <QString>

namespace Notifier {
// Shows a notification now. Does nothing when there is no session bus; does not wait for the
// notification service (any thread).
void post(const QString& title, const QString& body);
}  // namespace Notifier
