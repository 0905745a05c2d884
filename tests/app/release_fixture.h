// Release packages for the update tests: ZIP archives built in memory and Ed25519 signatures.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

namespace testsupport {

struct Entry {
  QByteArray path;
  QByteArray content;
  int mode = 0644;
};

inline QByteArray makeZip(const QList<Entry>& entries) {
  QByteArray buf(4 << 20, '\0');
  size_t used = 0;
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buf.data(), size_t(buf.size()), &used);
  for (const Entry& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.path.constData());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, mode_t(e.mode));
    archive_entry_set_size(en, e.content.size());
    archive_write_header(a, en);
    archive_write_data(a, e.content.constData(), size_t(e.content.size()));
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
  buf.resize(qsizetype(used));
  return buf;
}

inline const QByteArray kExe = "#!/bin/sh\necho new-version\n";

inline QByteArray goodZip() {
  return makeZip(
      {{"zar_vo.app/Contents/MacOS/zarvo", kExe, 0755}, {"zar_vo.app/Contents/Info.txt", "9.9.9"}});
}

struct Keys {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  Keys() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
  }
  QByteArray publicKey() const { return QByteArray(reinterpret_cast<const char*>(pk), sizeof pk); }
  QString sign(const QByteArray& data) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size()), sk);
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(sig), sizeof sig).toBase64());
  }
  // What the release tool signs: version, package file name, size and digest in one text.
  static QByteArray manifest(const QString& version, const QString& file, qint64 size,
                             const QString& sha256) {
    return QStringLiteral("zarvo-release-v1\nversion=%1\nfile=%2\nsize=%3\nsha256=%4\n")
        .arg(version, file, QString::number(size), sha256.toLower())
        .toUtf8();
  }
  // Fills in "sha256", "size" and "sig" of a descriptor for `package`, as the release tool does,
  // for the descriptor's version and the file name of its URL.
  void seal(QJsonObject& descriptor, const QByteArray& package) const {
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex());
    const QString file = QFileInfo(QUrl(descriptor["url"].toString()).path()).fileName();
    descriptor["sha256"] = digest;
    descriptor["size"] = double(package.size());
    descriptor["sig"] =
        sign(manifest(descriptor["version"].toString(), file, package.size(), digest));
  }
};

}  // namespace testsupport
