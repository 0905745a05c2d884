// The self-update readers: the release descriptor, its signed manifest, the version rule and the
// download-address rule. Input: the descriptor text; its first two lines also serve as two versions
// and the first line as a download address.
#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <cstdlib>

#include "support/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  if (auto release = Updater::parseRelease(bytes)) {
    (void)Updater::isNewer(release->version, QStringLiteral("1.2.3"));
    (void)Updater::isAllowedURL(QUrl(release->url));
    // Nothing a descriptor says gets past the signature check.
    (void)Updater::releaseManifest(*release);
    if (!Updater::verifyRelease(*release)) std::abort();
  }
  const QString text = QString::fromUtf8(bytes);
  const qsizetype nl = text.indexOf(QLatin1Char('\n'));
  const QString a = nl < 0 ? text : text.left(nl);
  const QString b = nl < 0 ? QString() : text.mid(nl + 1).section(QLatin1Char('\n'), 0, 0);
  // A version is never newer than itself, and of two versions at most one is the newer.
  if (Updater::isNewer(a, a)) std::abort();
  if (Updater::isNewer(a, b) && Updater::isNewer(b, a)) std::abort();
  (void)Updater::isAllowedURL(QUrl(a));
  (void)Updater::isAllowedURL(QUrl(a, QUrl::StrictMode));
  (void)Updater::isAllowedURL(QUrl::fromUserInput(a));
  return 0;
}
