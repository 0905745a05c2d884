// The self-update engine: release descriptor, version and download-address rules, download with
// progress, digest and signature test, extraction of the bundle, the installer script.
//
// Every function runs on the GUI thread (the one that owns the QCoreApplication); completions and
// progress reports are delivered there too. A package is installed only when its SHA-256 digest
// matches the descriptor and its Ed25519 signature ("sig", base64 of the 64-byte detached
// signature over the whole file) verifies against the build's update key.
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
  std::optional<QString> sig;  // base64 of the Ed25519 signature of the package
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

// none when a required member is missing or a member has the wrong type.
std::optional<LatestRelease> parseRelease(const QByteArray& json);

// The version rule: dotted integers, unreadable pieces skipped, missing positions count as 0.
bool isNewer(const QString& candidate, const QString& current);

// The download-address rule: http(s) only, and no loopback, private or link-local host.
bool isAllowedURL(const QUrl& url);

// Server URL -> "<http base>/updates/latest.json".
QString checkURL(const QString& serverUrl);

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
class DLDelegate : public QObject {
  Q_OBJECT
 public:
  DLDelegate(QString workDir, QString fileName, ProgressFn onProgress, FinishFn onFinish);
  ~DLDelegate() override;
  void start(const QUrl& url);
  // Ends the transfer; the completion then reports an error.
  void cancel();

  const QString workDir;
  const QString fileName;

 private:
  void finish(const DownloadResult& result);

  ProgressFn onProgress_;
  FinishFn onFinish_;
  QNetworkReply* reply_ = nullptr;
  std::unique_ptr<QFile> part_;
  bool finished_ = false;
};

// Starts the download of the release's package. Returns null when the URL is unusable or not
// allowed; `onFinished` is then called at once with code 1 "下载地址无效".
QPointer<DLDelegate> startDownload(const LatestRelease& release, ProgressFn onProgress,
                                   FinishFn onFinished);

// The digest and signature test of a downloaded package. Code 2 for a digest mismatch (also when
// the descriptor has no digest), 3 for a missing or invalid signature, 6 when this build has no
// update key, 0 when the file cannot be read.
std::optional<Error> verifyPackage(const QString& packagePath, const LatestRelease& release);

// Unpacks "zar_vo.app" from a ZIP (in-process, libarchive) or DMG (7z) package into workDir.
std::variant<QString, Error> extractApp(const QString& packagePath, const QString& workDir);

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
// swaps the bundle, starts the new one and cleans up, logging each step.
QString installerScript(const InstallerPlan& plan);
// Writes the script for the running bundle and starts it detached. Reports no failure.
void spawnInstaller(const QString& newBundle);

// Tests replace the build's update key (32 raw bytes; empty: no key).
void setTrustedKeyForTesting(const QByteArray& publicKey);

}  // namespace Updater
