#include "support/uploader.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "support/app_support.h"
#include "support/identity.h"
#include "support/text_cut.h"

namespace Uploader {
namespace {

constexpr qsizetype kPreviousTail = 8000;
constexpr qsizetype kSessionTail = 200000;
constexpr qsizetype kErrorExcerpt = 120;
constexpr int kSyncTimeoutMs = 3000;

std::mutex g_toolMutex;
QString g_tool = QStringLiteral("/usr/bin/curl");

QString toolPath() {
  std::lock_guard l(g_toolMutex);
  return g_tool;
}

std::optional<QString> readUtf8File(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return TextCut::decodeUtf8(f.readAll());
}

// The text of an on-request upload; the sending step puts another header line in front.
QString gatherLogs() {
  const QString dir = AppSupport::logDir();
  QString text = header() + QLatin1Char('\n');
  if (auto prev = readUtf8File(dir + QStringLiteral("/previous.log"))) {
    text += QStringLiteral("===== 上次会话（尾部）=====\n") +
            TextCut::lastChars(*prev, kPreviousTail) + QLatin1Char('\n');
  }
  text += QStringLiteral("===== 本次会话 =====\n") +
          TextCut::lastChars(readUtf8File(dir + QStringLiteral("/session.log")).value_or(QString()),
                             kSessionTail);
  return text;
}

// One run of the transfer tool: nullopt on success, else the detail.
std::optional<QString> runCurl(const QString& file, const QString& url, bool* startFailed) {
  QProcess p;
  // The tool's standard output joins ours (the log); its errors are read for the detail.
  p.setProcessChannelMode(QProcess::ForwardedOutputChannel);
  p.start(toolPath(), {QStringLiteral("-sf"), QStringLiteral("-m"), QStringLiteral("15"),
                       QStringLiteral("--data-binary"), QLatin1Char('@') + file, url});
  if (!p.waitForStarted(-1)) {
    *startFailed = true;
    return QStringLiteral("curl 无法启动: ") + p.errorString();
  }
  p.waitForFinished(-1);
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return std::nullopt;
  const QString err = TextCut::decodeUtf8(p.readAllStandardError()).value_or(QString());
  const int code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QStringLiteral("curl 退出码 ") + QString::number(code) + QLatin1Char(' ') +
         TextCut::firstChars(err, kErrorExcerpt);
}

}  // namespace

QString header() {
  QString host = QSysInfo::machineHostName();
  if (host.isEmpty()) host = QStringLiteral("?");
  return QStringLiteral("host=") + host + QStringLiteral(" os=") + QSysInfo::prettyProductName() +
         QStringLiteral(" ver=") + Updater::appVersion() + QStringLiteral(" time=") +
         AppSupport::utcStamp();
}

QString uploadURL() {
  return ServerUrls::httpBase(serverURL()) + QStringLiteral("/logs/upload?v=") +
         Updater::appVersion();
}

std::pair<bool, QString> upload(const QString& text) {
  const QString file = QDir::tempPath() + QStringLiteral("/zarvo-log-upload-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                       QStringLiteral(".txt");
  {
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      f.write((header() + QLatin1Char('\n') + text).toUtf8());
    }
  }
  const QString url = uploadURL();
  std::pair<bool, QString> result{true, QString()};
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool startFailed = false;
    std::optional<QString> detail = runCurl(file, url, &startFailed);
    if (!detail) {
      result = {true, QString()};
      break;
    }
    result = {false, *detail};
    if (startFailed) break;
    if (attempt == 0) QThread::sleep(1);
  }
  QFile::remove(file);
  return result;
}

void uploadAsync(std::function<void(const QString&)> completion) {
  QThreadPool::globalInstance()->start([completion = std::move(completion)] {
    auto [ok, detail] = upload(gatherLogs());
    const QString text =
        ok ? QStringLiteral("日志已上传，服务端可直接查看") : QStringLiteral("上传失败: ") + detail;
    if (!completion) return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [completion, text] { completion(text); }, Qt::QueuedConnection);
    }
  });
}

void uploadSync(const QString& text) {
  if (!QCoreApplication::instance()) return;
  const QByteArray body = (header() + QLatin1Char('\n') + text).toUtf8();
  const QUrl url(uploadURL(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return;
  // The transfer runs on a thread of its own with its own event loop: the calling thread may be
  // the GUI thread, whose loop must not be re-entered from a crash.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread worker([url, body, done] {
    {
      QNetworkAccessManager nam;
      QNetworkRequest req(url);
      req.setHeader(QNetworkRequest::ContentTypeHeader,
                    QStringLiteral("text/plain; charset=utf-8"));
      req.setTransferTimeout(kSyncTimeoutMs);
      QEventLoop loop;
      std::unique_ptr<QNetworkReply> reply(nam.post(req, body));
      QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(kSyncTimeoutMs, &loop, &QEventLoop::quit);
      if (!reply->isFinished()) loop.exec();
      reply->abort();
    }
    done->set_value();
  });
  // A worker that does not end in time is left behind: the process is about to die.
  if (finished.wait_for(std::chrono::milliseconds(kSyncTimeoutMs + 1000)) ==
      std::future_status::ready) {
    worker.join();
  } else {
    worker.detach();
  }
}

void setToolPathForTesting(const QString& path) {
  std::lock_guard l(g_toolMutex);
  g_tool = path;
}

}  // namespace Uploader
