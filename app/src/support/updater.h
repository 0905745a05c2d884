// The self-update engine: release descriptor, version and download-address rules, download with
// progress, digest and signature test, extraction of the bundle, the installer script.
//
// Every function runs on the GUI thread (the one that owns the QCoreApplication); completions and
// progress reports are delivered there too.
//
// Trust: the descriptor's "sig" is the base64 Ed25519 signature, by the build's update key, of the
// release manifest (releaseManifest): version, package file name, size and SHA-256 digest signed
// together, so that neither the package nor its version can be swapped by the server or the
// network. A release is downloaded only when the manifest verifies and its version is newer than
// the running one; at most the signed size is downloaded; the bytes that were checked against the
// digest are the bytes that are unpacked.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

class QFile;
class QNetworkReply;

// A release descriptor ("/updates/latest.json").
struct LatestRelease {
  QString version;
  QString url;
  QString notes;
  std::optional<QString> sha256;
  std::optional<QString> sig;  // base64 of the Ed25519 signature of releaseManifest()
  std::optional<qint64> size;  // package size in bytes
};

namespace Updater {

// Errors of the domain "update": a code and the text shown to users. Code 0 stands for failures
// that come from elsewhere (network, file system) and carry their own description.
struct Error {
  int code = 0;
  QString description;
};

inline constexpr char kBundleName[] = "zar_vo.app";
inline constexpr char kBundleExecutable[] = "Contents/MacOS/zarvo";
inline constexpr char kInstallLog[] = "/tmp/zarvo-install.log";

// none when a required member is missing or a member has the wrong type ("size" must be a
// non-negative whole number).
std::optional<LatestRelease> parseRelease(const QByteArray& json);

// The last component of the package URL's path: the file name the release tool published.
QString packageFileName(const QString& url);

// The text the release key signs:
//   "zarvo-release-v1\nversion=<v>\nfile=<name>\nsize=<n>\nsha256=<lower-case hex>\n"
// none when the release lacks a size or a digest, or a value holds a control character (such a
// manifest could be read two ways).
std::optional<QByteArray> releaseManifest(const LatestRelease& release);

// Whether the release may be downloaded and installed: this build has an update key (else code
// 6), the descriptor carries a digest (else code 2), the manifest's signature verifies (else code
// 3) and the version is newer than the running one (else code 7).
std::optional<Error> verifyRelease(const LatestRelease& release);

// The version rule: dotted integers, unreadable pieces skipped, missing positions count as 0.
bool isNewer(const QString& candidate, const QString& current);

// The download-address rule: http(s) only, and no loopback, private or link-local host.
bool isAllowedURL(const QUrl& url);

// Server URL -> "<http base>/updates/latest.json".
QString checkURL(const QString& serverUrl);

// How long a request may go without receiving a byte: the check's answer, and the package
// download between two pieces. Past it the request fails with kTimeoutText. Tests shorten them.
struct Timeouts {
  int checkMs = 15000;
  int downloadStallMs = 30000;
};
Timeouts& timeouts();
inline constexpr const char* kTimeoutText = "请求超时";

// (release, message): release = a newer one is available; neither = up to date; message = failed.
using CheckCompletion =
    std::function<void(std::optional<LatestRelease> release, std::optional<QString> message)>;
// Called exactly once: synchronously for an unusable server address, otherwise later.
void check(const QString& serverUrl, CheckCompletion completion);

// SHA-256 as 64 lower-case hexadecimal digits.
QString sha256(const QByteArray& bytes);

// The downloaded package file, or why there is none.
using DownloadResult = std::variant<QString, Error>;
using ProgressFn = std::function<void(qint64 written, qint64 expected)>;  // expected <= 0: unknown
using FinishFn = std::function<void(const DownloadResult&)>;

// One download of a release package into a fresh work directory. Deletes itself after reporting.
// A server that announces or sends more than maxBytes is cut off with code 8.
class DLDelegate : public QObject {
  Q_OBJECT
 public:
  DLDelegate(QString workDir, QString fileName, qint64 maxBytes, ProgressFn onProgress,
             FinishFn onFinish);
  ~DLDelegate() override;
  void start(const QUrl& url);
  // Ends the transfer; the completion then reports an error.
  void cancel();

  const QString workDir;
  const QString fileName;

 private:
  void finish(const DownloadResult& result);
  // Appends received bytes to the partial file; false (and the download failed) past maxBytes_.
  bool keep(const QByteArray& bytes);

  const qint64 maxBytes_;
  qint64 written_ = 0;
  ProgressFn onProgress_;
  FinishFn onFinish_;
  QNetworkReply* reply_ = nullptr;
  std::unique_ptr<QFile> part_;
  bool finished_ = false;
  bool cancelled_ = false;
};

// Starts the download of the release's package. Returns null when the URL is unusable or not
// allowed (`onFinished` is then called at once with code 1 "下载地址无效"), or when verifyRelease
// refuses the release (`onFinished` gets its error at once; nothing is fetched).
QPointer<DLDelegate> startDownload(const LatestRelease& release, ProgressFn onProgress,
                                   FinishFn onFinished);

// The install step before the installer: verifyRelease, then one read of the downloaded package
// (code 2 when its size or digest differ from the signed ones, 0 when it cannot be read), then the
// extraction of exactly those bytes into the package's directory. Returns the unpacked bundle.
std::variant<QString, Error> prepareInstall(const QString& packagePath,
                                            const LatestRelease& release);

// Unpacks "zar_vo.app" from a ZIP (in-process, libarchive) or DMG (7z) package into workDir; the
// format is chosen by the package name's extension. Extracted files get the modes of the archive
// with the process umask applied (no set-user-ID, set-group-ID or sticky bits).
std::variant<QString, Error> extractApp(const QString& packagePath, const QString& workDir);
std::variant<QString, Error> extractPackage(const QByteArray& package, const QString& extension,
                                            const QString& workDir);

// Runs a program to its end; a non-zero exit is code 9 "<name> 退出码 <n>：<stderr excerpt>".
std::optional<Error> runTool(const QString& executable, const QStringList& args);

// The bundle ("….app") that contains the running executable, if any.
std::optional<QString> runningBundle();

struct InstallerPlan {
  QString newBundle;  // extracted bundle
  QString oldBundle;  // bundle to replace
  QString logPath = QString::fromLatin1(kInstallLog);
  QString processName = QStringLiteral("zarvo");
};
// The installer script (POSIX sh; run by zsh where present): waits for the application to quit,
// swaps the bundle by renames (the new bundle is staged beside the old one, the old one is moved
// aside, the staged one takes the name "zar_vo.app"; a failed step puts the old one back), starts
// the installed application and cleans up, logging each step.
QString installerScript(const InstallerPlan& plan);
// Writes the script for the running bundle and starts it detached. Reports no failure.
void spawnInstaller(const QString& newBundle);

// Tests replace the build's update key (32 raw bytes; empty: no key).
void setTrustedKeyForTesting(const QByteArray& publicKey);

}  // namespace Updater
