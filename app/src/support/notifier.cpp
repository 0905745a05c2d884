#include "support/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace Notifier {

void post(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage msg = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  // app name, id to replace (none), icon, summary, body, actions, hints, time-out (server default)
  msg << QStringLiteral("zar_vo") << 0u << QString() << title << body << QStringList()
      << QVariantMap() << -1;
  bus.send(msg);
}

}  // namespace Notifier
