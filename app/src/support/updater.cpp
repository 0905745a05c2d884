/*
 * Finds, verifies, downloads, unpacks and installs a newer release of the running application.
 * check fetches the descriptor and hands on a parsed release; startDownload verifies its signature
 * and starts a DLDelegate, which streams the package into a fresh temporary directory;
 * prepareInstall verifies again, hashes the bytes and gives them to extractPackage; spawnInstaller
 * writes a shell script that swaps the bundles once this process has quit. Failures travel as
 * Error values with a numeric code and a text for the user.
 */
#include "support/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <memory>
#include <mutex>

#include <stdlib.h>
#include <sys/stat.h>

#include "support/identity.h"
#include "support/network.h"
#include "support/text_cut.h"
#include "zarvo_deployment.h"

namespace Updater {
namespace {

// Counted in grapheme clusters by TextCut::firstChars; bounds the libarchive and tool messages
// copied into error 9.
constexpr qsizetype kToolErrorExcerpt = 200;

QNetworkAccessManager* network() { return Network::shared(); }

QString upperUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

std::mutex g_keyMutex;
std::optional<QByteArray> g_testKey;

// The test key wins over the built-in one while it is set. The key is returned as a copy, so the
// lock need not be held during verification. A key of the wrong length counts as none, and
// verifyRelease then refuses the release with error 6.
std::optional<QByteArray> trustedKey() {
  std::lock_guard l(g_keyMutex);
  QByteArray key =
      g_testKey ? *g_testKey : QByteArray::fromBase64(QByteArrayLiteral(ZARVO_UPDATE_PUBKEY));
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  return key;
}

// Optional string member: absent and null are "none"; another type spoils the descriptor.
bool optionalString(const QJsonObject& o, const char* key, std::optional<QString>* out) {
  QJsonValue v = o.value(QLatin1String(key));
  if (v.isUndefined() || v.isNull()) return true;
  if (!v.isString()) return false;
  *out = v.toString();
  return true;
}

// Keeps the dot-separated pieces that are whole decimal numbers. Other pieces, and numbers too
// large for qint64, are dropped without leaving a gap: "1.2.3-beta" gives 1, 2 and "1.beta.3"
// gives 1, 3.
QList<qint64> versionNumbers(const QString& v) {
  static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
  QList<qint64> out;
  for (const QString& piece : v.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
    if (!digits.match(piece).hasMatch()) continue;
    bool ok = false;
    qint64 n = piece.toLongLong(&ok, 10);
    if (ok) out.append(n);
  }
  return out;
}

// Makes one literal shell word. Nothing is expanded inside single quotes, so just the quote itself
// needs work: it closes the string, adds an escaped quote and opens the string again, turning it's
// into 'it'\''s'.
QString shellQuote(const QString& s) {
  QString q = s;
  q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
  return QLatin1Char('\'') + q + QLatin1Char('\'');
}

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// Extracts a ZIP archive held in memory below `dest`. Entries that would land outside it (absolute
// paths, "..", links leading out) are refused by libarchive. Without ARCHIVE_EXTRACT_PERM the
// umask applies and set-user-ID and set-group-ID bits are dropped.
std::optional<Error> unzipInto(const QByteArray& zip, const QString& dest) {
  // The deleters free both handles on every return. Freeing the writer also closes it, and
  // libarchive applies postponed folder attributes at that point, so the tree is final once this
  // function has returned.
  ArchivePtr in(archive_read_new(), archive_read_free);
  ArchivePtr out(archive_write_disk_new(), archive_write_free);
  archive_read_support_format_zip(in.get());
  // Entries get `dest` put in front, so the absolute-path check is done on the names below.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Takes the failing archive as its argument, because reader and writer keep separate error
  // texts. There may be no text at all, hence the "?".
  auto fail = [](struct archive* a) {
    const char* msg = archive_error_string(a);
    return Error{9, QStringLiteral("libarchive 解压失败：") +
                        TextCut::firstChars(QString::fromUtf8(msg ? msg : "?"), kToolErrorExcerpt)};
  };
  if (archive_read_open_memory(in.get(), zip.constData(), static_cast<size_t>(zip.size())) !=
      ARCHIVE_OK) {
    return fail(in.get());
  }
  // Canonical, so that the symlink check is not tripped by a link in the temporary directory path.
  const QByteArray base = QFile::encodeName(QFileInfo(dest).canonicalFilePath()) + '/';
  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still delivers a usable entry, so extraction goes on. Another failure stops it and
    // leaves the entries written so far in place.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(in.get());
    // Copied into a QByteArray, because setting the path name below replaces the string this
    // pointer refers to.
    const QByteArray name = archive_entry_pathname(entry);
    // Whole path components are compared: "a/../b" splits into a, .. and b and is refused, while a
    // file named "a..b" passes.
    if (name.startsWith('/') || name.split('/').contains("..")) {
      return Error{9,
                   QStringLiteral("libarchive 解压失败：包内路径越界 ") + QString::fromUtf8(name)};
    }
    archive_entry_set_pathname(entry, (base + name).constData());
    // A hard link names its target from the archive root. It needs the same test and prefix as the
    // path; without the prefix the target would be looked up from the working directory.
    if (const char* link = archive_entry_hardlink(entry)) {
      const QByteArray target(link);
      if (target.startsWith('/') || target.split('/').contains("..")) {
        return Error{
            9, QStringLiteral("libarchive 解压失败：包内路径越界 ") + QString::fromUtf8(target)};
      }
      archive_entry_set_hardlink(entry, (base + target).constData());
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return fail(out.get());
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(in.get(), &buf, &size, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK) {
        return fail(out.get());
      }
    }
    // The loop above ends on any result but OK; this tells a complete entry (EOF) from a damaged
    // one.
    if (r != ARCHIVE_EOF) return fail(in.get());
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return fail(out.get());
  }
  return std::nullopt;
}

// The process umask, read without changing it (umask(2) would set it for every thread meanwhile).
mode_t processUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (!line.startsWith("Umask:")) continue;
      bool ok = false;
      // The value is octal text: "Umask:" and the tab after it are stripped, and "0022" read in
      // base 8 gives 022. If no value can be read, the fallback below is used.
      const uint v = line.mid(6).trimmed().toUInt(&ok, 8);
      if (ok) return static_cast<mode_t>(v & 0777);
    }
  }
  return 022;
}

// Gives every file and folder below (and including) root the mode the archive asked for, as a
// file created by this process would get it: the umask applied, no set-user-ID, set-group-ID or
// sticky bit. The owner keeps read and write (and search on folders) so the tree can be removed.
// Symbolic links are left alone.
void applyUmask(const QString& root) {
  const mode_t mask = processUmask();
  auto fix = [mask](const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    // lstat looks at the link itself, so a link is skipped here instead of chmod changing the mode
    // of its target.
    if (::lstat(p.constData(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    // With mask 022, 0777 becomes 0755. A read-only 0444 file ends as 0644 and a 0600 folder as
    // 0700 through the owner bits added below. The last comparison covers 07777, so an entry that
    // differs just by a set-user-ID or sticky bit is changed too.
    mode_t mode = st.st_mode & 0777 & ~mask;
    mode |= S_IRUSR | S_IWUSR;
    if (S_ISDIR(st.st_mode)) mode |= S_IXUSR;
    if ((st.st_mode & 07777) != mode) ::chmod(p.constData(), mode);
  };
  // The iterator yields what lies below root but not root itself, so root is handled on its own.
  fix(root);
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) fix(it.next());
}

// releaseManifest relies on this: the signed text is made of lines, and a line break inside a
// value would read as a further field.
bool hasControl(const QString& s) {
  for (QChar c : s) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

Error notVerifiedError() { return Error{3, QStringLiteral("安装包签名无效，已放弃安装")}; }
Error digestError() { return Error{2, QStringLiteral("校验和不匹配，已放弃安装")}; }
Error tooLarge() { return Error{8, QStringLiteral("安装包大小超出发版信息，已放弃下载")}; }

}  // namespace

// Version, url and notes must be strings; unknown members are ignored. A descriptor without
// sha256, sig or size still parses and is refused later by verifyRelease, so a parsed release is
// not yet a verified one.
std::optional<LatestRelease> parseRelease(const QByteArray& json) {
  QJsonParseError err;
  QJsonDocument doc = QJsonDocument::fromJson(json, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  LatestRelease r;
  for (auto [key, field] :
       {std::pair{"version", &r.version}, std::pair{"url", &r.url}, std::pair{"notes", &r.notes}}) {
    QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    *field = v.toString();
  }
  if (!optionalString(o, "sha256", &r.sha256) || !optionalString(o, "sig", &r.sig)) {
    return std::nullopt;
  }
  const QJsonValue size = o.value(QLatin1String("size"));
  if (!size.isUndefined() && !size.isNull()) {
    // Whole numbers only, and within the range a double holds exactly.
    const double d = size.toDouble(-1);
    // The range is tested before the cast, because converting a double outside the range of qint64
    // is undefined. A value that is not a number fails at once; 1.5 casts to 1, differs from the
    // original and fails as well.
    if (!size.isDouble() || d < 0 || d > 9007199254740992.0 ||
        d != static_cast<double>(static_cast<qint64>(d))) {
      return std::nullopt;
    }
    r.size = static_cast<qint64>(d);
  }
  return r;
}

// The last component of the URL's path, without the query: the path "/dl/app-1.2.zip" gives
// "app-1.2.zip". The signature covers this name and not the whole URL, so moving the package to
// another folder or host keeps the signature valid.
QString packageFileName(const QString& url) {
  return QFileInfo(QUrl(url, QUrl::StrictMode).path()).fileName();
}

// Builds the exact bytes the signature covers; changing a label, the order or a line break here
// invalidates signatures made over the present form. The digest is lower-cased, so its letter case
// in the descriptor does not matter.
std::optional<QByteArray> releaseManifest(const LatestRelease& release) {
  const QString digest = release.sha256.value_or(QString()).toLower();
  const QString file = packageFileName(release.url);
  if (!release.size || digest.isEmpty() || hasControl(release.version) || hasControl(file) ||
      hasControl(digest)) {
    return std::nullopt;
  }
  // The four values go into a single arg call, which replaces the markers in one pass. A version
  // that contains "%2" stays as it is; chained calls would put the file name into it.
  return QStringLiteral("zarvo-release-v1\nversion=%1\nfile=%2\nsize=%3\nsha256=%4\n")
      .arg(release.version, file, QString::number(*release.size), digest)
      .toUtf8();
}

// Tests in this order: a usable key (error 6), a digest (2), the signature (3), the version (7). A
// result of none also guarantees that size and sha256 are set, which startDownload and
// prepareInstall rely on when they dereference them.
std::optional<Error> verifyRelease(const LatestRelease& release) {
  const std::optional<QByteArray> key = trustedKey();
  if (!key) return Error{6, QStringLiteral("此版本未配置更新签名公钥，无法验证安装包，已放弃安装")};
  if (release.sha256.value_or(QString()).isEmpty()) return digestError();
  const std::optional<QByteArray> manifest = releaseManifest(release);
  const QByteArray sig = QByteArray::fromBase64Encoding(release.sig.value_or(QString()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors)
                             .decoded;
  // The order of the tests matters. The manifest must exist before it is dereferenced, libsodium
  // must be initialised before use, and the signature must have full length because the verify
  // call is not told its size. sodium_init returns 1 when it was already initialised, so just a
  // negative value is a failure. A missing signature decodes to nothing and fails the length test.
  if (!manifest || sodium_init() < 0 || sig.size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                  reinterpret_cast<const unsigned char*>(manifest->constData()),
                                  static_cast<unsigned long long>(manifest->size()),
                                  reinterpret_cast<const unsigned char*>(key->constData())) != 0) {
    return notVerifiedError();
  }
  // The signature makes the version trustworthy; an older signed release is still refused.
  if (!isNewer(release.version, appVersion())) {
    return Error{7, QStringLiteral("发版版本不比当前版本新，已放弃安装")};
  }
  return std::nullopt;
}

// Compares number by number from the left, with a missing number counting as 0. "1.10" is newer
// than "1.9" because 10 > 9; "1.2" and "1.2.0" are equal, and equal is not newer.
bool isNewer(const QString& candidate, const QString& current) {
  const QList<qint64> a = versionNumbers(candidate);
  const QList<qint64> b = versionNumbers(current);
  for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
    qint64 x = a.value(i, 0);
    qint64 y = b.value(i, 0);
    if (x != y) return x > y;
  }
  return false;
}

// Applied to the release's URL in startDownload and to redirects in DLDelegate::start, so a change
// here affects both.
bool isAllowedURL(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  if (host == QLatin1String("localhost") || host == QLatin1String("::1") ||
      host.endsWith(QLatin1String(".local"))) {
    return false;
  }
  for (const char* prefix : {"127.", "10.", "192.168.", "169.254.", "0."}) {
    if (host.startsWith(QLatin1String(prefix))) return false;
  }
  if (host.startsWith(QLatin1String("172."))) {
    QList<qint64> n;
    for (const QString& piece : host.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
      bool ok = false;
      qint64 v = piece.toLongLong(&ok, 10);
      if (ok) n.append(v);
    }
    if (n.size() >= 2 && n[1] >= 16 && n[1] <= 31) return false;
  }
  return true;
}

QString checkURL(const QString& serverUrl) {
  return ServerUrls::httpBase(serverUrl) + QStringLiteral("/updates/latest.json");
}

// One set for the whole process, returned by reference so that callers can change it. A request
// takes its value when it is created, so a change affects later requests.
Timeouts& timeouts() {
  static Timeouts t;
  return t;
}

namespace {
// Qt ends a request that passed its transfer time-out as cancelled (or, in newer versions, as
// timed out); nothing else cancels a check, and a download knows when it cancelled itself.
bool timedOut(const QNetworkReply* reply, bool cancelledByUs) {
  if (reply->error() == QNetworkReply::TimeoutError) return true;
  return reply->error() == QNetworkReply::OperationCanceledError && !cancelledByUs;
}
}  // namespace

// Calls completion once: with a release if it is newer, with a message on failure, with neither
// when the application is up to date. An invalid address is answered before this function returns;
// the other outcomes arrive from the event loop.
void check(const QString& serverUrl, CheckCompletion completion) {
  const QUrl url(checkURL(serverUrl), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    completion(std::nullopt, QStringLiteral("服务器地址无效"));
    return;
  }
  QNetworkRequest req(url);
  req.setTransferTimeout(timeouts().checkMs);
  QNetworkReply* reply = network()->get(req);
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, completion] {
    // Deferred, because this runs inside the reply's own signal; the reply stays readable for the
    // rest of the handler.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived. A 404 does have one, so it passes this test and is
    // reported below as missing release information, not as a network error.
    if (!status.isValid()) {
      const QString why = timedOut(reply, false) ? QString::fromUtf8(kTimeoutText)
                                                  : reply->errorString();
      completion(std::nullopt, QStringLiteral("网络错误: ") + why);
      return;
    }
    const QByteArray body = reply->readAll();
    if (status.toInt() != 200 || body.isEmpty()) {
      completion(std::nullopt, QStringLiteral("服务器上还没有发版信息"));
      return;
    }
    std::optional<LatestRelease> release = parseRelease(body);
    if (!release) {
      completion(std::nullopt, QStringLiteral("发版信息格式错误"));
      return;
    }
    if (isNewer(release->version, appVersion())) {
      completion(std::move(release), std::nullopt);
    } else {
      completion(std::nullopt, std::nullopt);
    }
  });
}

QString sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

DLDelegate::DLDelegate(QString workDir, QString fileName, qint64 maxBytes, ProgressFn onProgress,
                       FinishFn onFinish)
    : workDir(std::move(workDir)),
      fileName(std::move(fileName)),
      maxBytes_(maxBytes),
      onProgress_(std::move(onProgress)),
      onFinish_(std::move(onFinish)) {}

// A reply is still set here when the delegate is destroyed before finish has run. Disconnecting
// comes first, because abort emits finished and the handler would then run on an object being
// destroyed. The finish callback is not called in this case.
DLDelegate::~DLDelegate() {
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
  }
}

// Streams into a ".part" file, which gets its final name after the transfer is complete. A handler
// that calls finish or keep may find reply_ null afterwards and must not use it then.
void DLDelegate::start(const QUrl& url) {
  part_ = std::make_unique<QFile>(workDir + QLatin1Char('/') + fileName + QStringLiteral(".part"));
  if (!part_->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    finish(Error{0, part_->errorString()});
    return;
  }
  QNetworkRequest req(url);
  // A redirect must obey the same address rule as the descriptor's URL.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   QNetworkRequest::UserVerifiedRedirectPolicy);
  // A server that stops sending fails the download instead of leaving it running forever.
  req.setTransferTimeout(timeouts().downloadStallMs);
  reply_ = network()->get(req);
  connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& to) {
    // Under this policy Qt holds the redirect until redirectAllowed is emitted, so no request goes
    // to the new address before the test.
    if (isAllowedURL(to)) {
      emit reply_->redirectAllowed();
    } else {
      finish(Error{1, QStringLiteral("下载地址无效")});
    }
  });
  // Stops early when the announced length is over the limit. If no length is sent, keep applies
  // the same limit to the bytes as they arrive.
  connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > maxBytes_) finish(tooLarge());
  });
  connect(reply_, &QNetworkReply::readyRead, this, [this] { keep(reply_->readAll()); });
  connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 got, qint64 total) {
    // Qt reports the received size as the total at the end even when the server sent no length;
    // the expected size is unknown (-1) then.
    if (!reply_->header(QNetworkRequest::ContentLengthHeader).isValid()) total = -1;
    if (onProgress_ && !finished_) onProgress_(got, total);
  });
  connect(reply_, &QNetworkReply::finished, this, [this] {
    // Takes in what readyRead has not delivered yet. When keep returns false, finish has run and
    // reply_ is null, so the handler must leave before the lines below use it.
    if (finished_ || !keep(reply_->readAll())) return;
    // The HTTP status is not looked at: an error page fails the digest test. Only a transfer that
    // got no HTTP answer at all is a download failure.
    if (timedOut(reply_, cancelled_)) {
      finish(Error{0, QStringLiteral("网络错误: ") + QString::fromUtf8(kTimeoutText)});
      return;
    }
    if (!reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
        reply_->error() == QNetworkReply::OperationCanceledError) {
      finish(Error{0, reply_->errorString()});
      return;
    }
    if (!part_->flush()) {
      finish(Error{0, part_->errorString()});
      return;
    }
    // Closed before finish is called, because finish deletes a part file that is still open.
    // QFile::rename does not overwrite, hence the removal of an existing target first.
    part_->close();
    const QString target = workDir + QLatin1Char('/') + fileName;
    QFile::remove(target);
    if (!part_->rename(target)) {
      finish(Error{0, part_->errorString()});
      return;
    }
    finish(target);
  });
}

// Returns false once the download is over, including when this call ended it. Exactly maxBytes_ is
// allowed: with a limit of 1000 and 990 written, 10 more bytes are kept, while 11 end the download
// with error 8.
bool DLDelegate::keep(const QByteArray& bytes) {
  if (finished_ || !part_) return false;
  if (written_ + bytes.size() > maxBytes_) {
    finish(tooLarge());
    return false;
  }
  written_ += bytes.size();
  part_->write(bytes);
  return true;
}

void DLDelegate::cancel() {
  // Set before abort, which emits finished at once; the handler reads this flag to tell a
  // cancelled download from a time-out. The finish callback still runs, with error 0.
  cancelled_ = true;
  if (reply_ && !finished_) reply_->abort();
}

// Later calls are ignored, so the callback runs at most once. Disconnecting precedes abort, which
// would otherwise re-enter the finished handler. deleteLater keeps the object alive until control
// is back in the event loop, so the handler that called finish can still return through it.
void DLDelegate::finish(const DownloadResult& result) {
  if (finished_) return;
  finished_ = true;
  if (reply_) {
    reply_->disconnect(this);
    reply_->abort();
    reply_->deleteLater();
    reply_ = nullptr;
  }
  if (part_ && part_->isOpen()) {
    part_->close();
    part_->remove();
  }
  FinishFn done = std::move(onFinish_);
  deleteLater();
  if (done) done(result);
}

// When the address or the release is refused, onFinished runs before this function returns null,
// and no directory or request has been made. Otherwise the delegate deletes itself after finishing
// and the returned handle becomes null.
QPointer<DLDelegate> startDownload(const LatestRelease& release, ProgressFn onProgress,
                                   FinishFn onFinished) {
  const QUrl url(release.url, QUrl::StrictMode);
  if (!url.isValid() || !isAllowedURL(url)) {
    if (onFinished) onFinished(Error{1, QStringLiteral("下载地址无效")});
    return nullptr;
  }
  if (std::optional<Error> refused = verifyRelease(release)) {
    if (onFinished) onFinished(*refused);
    return nullptr;
  }
  const QString workDir = QDir::tempPath() + QStringLiteral("/zarvo-update-") + upperUuid();
  QDir().mkpath(workDir);
  // The suffix is carried over to the saved file, because prepareInstall later picks the unpacking
  // method from it. A path without one is treated as a ZIP archive.
  QString ext = QFileInfo(url.path()).suffix();
  if (ext.isEmpty()) ext = QStringLiteral("zip");
  // The size is set, because verifyRelease has passed; it becomes the limit that the delegate
  // enforces.
  auto* d = new DLDelegate(workDir, QStringLiteral("update.") + ext, *release.size,
                           std::move(onProgress), std::move(onFinished));
  QPointer<DLDelegate> handle(d);
  d->start(url);
  return handle;
}

// Verifies the release again, since file and release are passed in separately from the download.
// The bundle is unpacked into the folder that holds the package. Size and digest mismatches both
// give error 2.
std::variant<QString, Error> prepareInstall(const QString& packagePath,
                                            const LatestRelease& release) {
  if (std::optional<Error> refused = verifyRelease(release)) return *refused;
  QFile f(packagePath);
  if (!f.open(QIODevice::ReadOnly)) return Error{0, f.errorString()};
  // The signed size bounds the read: a file that is larger is refused without reading it.
  if (f.size() != *release.size) return digestError();
  const QByteArray bytes = f.read(*release.size);
  if (f.error() != QFileDevice::NoError) return Error{0, f.errorString()};
  f.close();
  if (bytes.size() != *release.size || sha256(bytes) != release.sha256->toLower()) {
    return digestError();
  }
  // These bytes, not the file (which could have changed since), are unpacked.
  return extractPackage(bytes, QFileInfo(packagePath).suffix(),
                        QFileInfo(packagePath).absolutePath());
}

// Blocks the calling thread until the tool ends, without a time limit. Standard output is passed
// through, while standard error is captured for the message. A crash is reported as code -1, a
// failure to start as error 0 instead of 9, and error text that is not valid UTF-8 is left out.
std::optional<Error> runTool(const QString& executable, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  p.start(executable, args);
  if (!p.waitForStarted(-1)) return Error{0, p.errorString()};
  p.waitForFinished(-1);
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return std::nullopt;
  const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  const QString err = TextCut::decodeUtf8(p.readAllStandardError()).value_or(QString());
  return Error{9, QFileInfo(executable).fileName() + QStringLiteral(" 退出码 ") +
                      QString::number(code) + QStringLiteral("：") +
                      TextCut::firstChars(err, kToolErrorExcerpt)};
}

std::variant<QString, Error> extractApp(const QString& packagePath, const QString& workDir) {
  const QString ext = QFileInfo(packagePath).suffix();
  const QString lower = ext.toLower();
  // Tested before the file is opened, so an unsupported format gives error 5 even if the file
  // cannot be read.
  if (lower != QLatin1String("zip") && lower != QLatin1String("dmg")) {
    return Error{5, QStringLiteral("不支持的安装包格式")};
  }
  QFile f(packagePath);
  if (!f.open(QIODevice::ReadOnly)) return Error{0, f.errorString()};
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) return Error{0, f.errorString()};
  return extractPackage(bytes, ext, workDir);
}

// Returns the path of the unpacked bundle: inside workDir/unzip for a ZIP archive, directly in
// workDir for a disk image. The extension picks the method, not the content.
std::variant<QString, Error> extractPackage(const QByteArray& package, const QString& extension,
                                            const QString& workDir) {
  const QString ext = extension.toLower();
  const QString bundle = QLatin1String(kBundleName);
  if (ext == QLatin1String("zip")) {
    const QString unzip = workDir + QStringLiteral("/unzip");
    if (!QDir().mkpath(unzip)) return Error{0, QStringLiteral("无法创建目录 ") + unzip};
    if (auto e = unzipInto(package, unzip)) return *e;
    // Must follow unzipInto, which has closed the libarchive writer by now; folder attributes it
    // applies on closing could otherwise undo these modes.
    applyUmask(unzip);
    const QString app = unzip + QLatin1Char('/') + bundle;
    if (QFileInfo(app).isDir()) return app;
    return Error{4, QStringLiteral("包内没有 zar_vo.app")};
  }
  if (ext == QLatin1String("dmg")) {
    // No disk images are mounted here: 7z reads the image into "mount" instead, and removing that
    // directory stands in for the detach. 7z needs a file: the checked bytes are written to a
    // file of our own in a private folder, so what it reads is what was checked.
    const QString mount = workDir + QStringLiteral("/mount");
    if (!QDir().mkpath(mount)) return Error{0, QStringLiteral("无法创建目录 ") + mount};
    auto detach = [&] { QDir(mount).removeRecursively(); };
    QByteArray privateDir = QFile::encodeName(workDir + QStringLiteral("/image-XXXXXX"));
    // mkdtemp replaces the X characters in place, so privateDir holds the real name afterwards. It
    // creates the folder with access for the owner alone.
    if (!::mkdtemp(privateDir.data())) {
      detach();
      return Error{0, QStringLiteral("无法创建目录 ") + QFile::decodeName(privateDir)};
    }
    const QString image = QFile::decodeName(privateDir) + QStringLiteral("/package.dmg");
    auto dropImage = [&] { QDir(QFile::decodeName(privateDir)).removeRecursively(); };
    {
      // NewOnly makes the open fail if the file already exists. The enclosing block closes the
      // file before 7z starts reading it.
      QFile out(image);
      if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
          out.write(package) != package.size() || !out.flush()) {
        const QString why = out.errorString();
        dropImage();
        detach();
        return Error{0, why};
      }
    }
    auto extracted = runTool(QStringLiteral("/usr/bin/7z"),
                             {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bso0"),
                              QStringLiteral("-o") + mount, image});
    dropImage();
    if (extracted) {
      detach();
      return *extracted;
    }
    const QString dest = workDir + QLatin1Char('/') + bundle;
    // The bundle is copied out of "mount", so that folder can be removed whatever the result.
    if (auto e = runTool(QStringLiteral("/bin/cp"),
                         {QStringLiteral("-R"), mount + QLatin1Char('/') + bundle, dest})) {
      detach();
      return *e;
    }
    detach();
    if (!QFileInfo(dest).isDir()) return Error{4, QStringLiteral("DMG 里没有 zar_vo.app")};
    applyUmask(dest);
    return dest;
  }
  return Error{5, QStringLiteral("不支持的安装包格式")};
}

std::optional<QString> runningBundle() {
  // <bundle>.app/Contents/MacOS/<executable>
  QDir dir(QCoreApplication::applicationDirPath());
  // cdUp moves dir as part of the condition: a name is tested, then one level is climbed. From
  // /opt/x.app/Contents/MacOS this ends at /opt/x.app, which is the path returned.
  if (dir.dirName() != QLatin1String("MacOS") || !dir.cdUp() ||
      dir.dirName() != QLatin1String("Contents") || !dir.cdUp()) {
    return std::nullopt;
  }
  if (!dir.dirName().endsWith(QLatin1String(".app"))) return std::nullopt;
  return dir.absolutePath();
}

// Builds the script text without running anything. Paths and the process name go through
// shellQuote, so spaces and quotes in them stay literal. The new bundle takes the standard name
// beside the old one, so a renamed old bundle gives way to one with the standard name.
QString installerScript(const InstallerPlan& plan) {
  const QString name = QLatin1String(kBundleName);
  const QString dstDir = QFileInfo(plan.oldBundle).absolutePath();
  const QString placed = dstDir + QLatin1Char('/') + name;
  const QString oldExe = plan.oldBundle + QLatin1Char('/') + QLatin1String(kBundleExecutable);
  const QString placedExe = placed + QLatin1Char('/') + QLatin1String(kBundleExecutable);
  // The folder the new bundle was unpacked into. The script deletes it at the end, so newBundle
  // must not lie in a folder whose other contents are still needed.
  const QString container = QFileInfo(plan.newBundle).absolutePath();
  const QString proc = shellQuote(plan.processName);
  // Beside the old bundle, so that the last steps are renames within one folder.
  const QString staged =
      shellQuote(dstDir + QStringLiteral("/.zar_vo.app.new")) + QStringLiteral(".$$");
  const QString backup =
      shellQuote(plan.oldBundle + QStringLiteral(".old")) + QStringLiteral(".$$");
  QStringList s;
  s << QStringLiteral("#!/bin/sh") << QStringLiteral("exec >>%1 2>&1").arg(shellQuote(plan.logPath))
    << QStringLiteral("printf '==== [%s] 安装开始 new=%s dst=%s\\n' \"$(date)\" %1 %2")
           .arg(shellQuote(plan.newBundle), shellQuote(plan.oldBundle))
    // At most 40 waits of 0.25 s for the running application to quit.
    << QStringLiteral("n=0") << QStringLiteral("while pgrep -x %1 >/dev/null 2>&1; do").arg(proc)
    << QStringLiteral("  n=$((n + 1))")
    << QStringLiteral("  if [ \"$n\" -gt 40 ]; then echo '等待退出超时，强制继续'; break; fi")
    << QStringLiteral("  sleep 0.25")
    << QStringLiteral("done")
    // The swap. Until the last rename the old bundle is whole (first in place, then aside), and a
    // failure puts it back: the user is never left without an application.
    << QStringLiteral("staged=%1").arg(staged) << QStringLiteral("backup=%1").arg(backup)
    << QStringLiteral("app=%1").arg(shellQuote(oldExe))
    << QStringLiteral("rm -rf \"$staged\" \"$backup\"")
    << QStringLiteral("if ! mv -f %1 \"$staged\"; then").arg(shellQuote(plan.newBundle))
    << QStringLiteral("  echo 'mv 失败'; rm -rf \"$staged\"")
    << QStringLiteral("elif ! mv -f %1 \"$backup\"; then").arg(shellQuote(plan.oldBundle))
    << QStringLiteral("  echo 'rm 失败'; rm -rf \"$staged\"")
    // A folder of that name left by someone else is not replaced (mv would move into it).
    << QStringLiteral("elif [ -e %1 ] || [ -L %1 ] || ! mv -f \"$staged\" %1; then")
           .arg(shellQuote(placed))
    << QStringLiteral("  echo 'mv 失败'; rm -rf \"$staged\"")
    << QStringLiteral("  mv -f \"$backup\" %1 || echo '旧版本恢复失败'")
           .arg(shellQuote(plan.oldBundle))
    << QStringLiteral("else") << QStringLiteral("  rm -rf \"$backup\" || echo 'rm 失败'")
    << QStringLiteral("  app=%1").arg(shellQuote(placedExe)) << QStringLiteral("fi")
    << QStringLiteral("sleep 1") << QStringLiteral("nohup \"$app\" >/dev/null 2>&1 &")
    << QStringLiteral("sleep 2") << QStringLiteral("if pgrep -x %1 >/dev/null 2>&1; then").arg(proc)
    << QStringLiteral("  echo '已直接拉起新实例'") << QStringLiteral("else")
    << QStringLiteral("  echo '直接拉起失败，回退 open'")
    // There is no "open" for a bundle here: the fallback starts the same program in a session of
    // its own.
    << QStringLiteral("  setsid -f \"$app\" >/dev/null 2>&1 </dev/null")
    << QStringLiteral("  sleep 2")
    << QStringLiteral(
           "  if pgrep -x %1 >/dev/null 2>&1; then echo 'open 拉起成功'; "
           "else echo 'open 也失败'; fi")
           .arg(proc)
    << QStringLiteral("fi") << QStringLiteral("sleep 1")
    << QStringLiteral("rm -rf %1").arg(shellQuote(container))
    << QStringLiteral("printf '==== [%s] 安装结束\\n' \"$(date)\"");
  return s.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Does nothing unless the program runs from a bundle, since there is then no old bundle to
// replace.
void spawnInstaller(const QString& newBundle) {
  const std::optional<QString> old = runningBundle();
  if (!old) return;
  InstallerPlan plan;
  plan.newBundle = newBundle;
  plan.oldBundle = *old;
  const QString path =
      QDir::tempPath() + QStringLiteral("/zarvo-install-") + upperUuid() + QStringLiteral(".sh");
  {
    // The enclosing block closes the file, and so writes out its buffer, before the shell is
    // started on it.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(installerScript(plan).toUtf8());
  }
  const QString shell = QFileInfo::exists(QStringLiteral("/bin/zsh")) ? QStringLiteral("/bin/zsh")
                                                                      : QStringLiteral("/bin/sh");
  // Detached, because the script must outlive this process: it waits for the application to quit
  // before it swaps the bundles.
  QProcess::startDetached(shell, {path});
}

// Takes the same lock as trustedKey, so a verification on another thread sees either the old key
// or the new one, not a partial change.
void setTrustedKeyForTesting(const QByteArray& publicKey) {
  std::lock_guard l(g_keyMutex);
  g_testKey = publicKey;
}

}  // namespace Updater
