#include "support/network.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace Network {
QNetworkAccessManager* shared() {
  // Owned by the application so that it goes before the event loop does.
  static QPointer<QNetworkAccessManager> nam;
  if (!nam) nam = new QNetworkAccessManager(QCoreApplication::instance());
  return nam;
}
}  // namespace Network
