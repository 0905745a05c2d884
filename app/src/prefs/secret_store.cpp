#include "prefs/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

const QString kService = QStringLiteral("zar_vo");
// A Secret Service that does not answer must not hang the shell; D-Bus itself would wait 25 s.
constexpr int kJobTimeoutMs = 5000;

// Runs a qtkeychain job to its end on the calling thread. Returns false on time-out.
bool runJob(QKeychain::Job* job) {
  QEventLoop loop;
  bool done = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  QTimer::singleShot(kJobTimeoutMs, &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  return done;
}

class KeychainSecretStore final : public SecretStore {
 public:
  ReadResult read(const QString& key) override {
    if (!QCoreApplication::instance()) return {};
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    if (!runJob(job.get())) return {Status::TimedOut, {}};
    switch (job->error()) {
      case QKeychain::NoError:
        return {Status::Found, job->textData()};
      case QKeychain::EntryNotFound:
        return {Status::NotFound, {}};
      default:
        return {};
    }
  }

  bool write(const QString& key, const QString& value) override {
    if (!QCoreApplication::instance()) return false;
    auto job = std::make_unique<QKeychain::WritePasswordJob>(kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    return runJob(job.get()) && job->error() == QKeychain::NoError;
  }
};

}  // namespace

std::unique_ptr<SecretStore> makeKeychainSecretStore() {
  return std::make_unique<KeychainSecretStore>();
}
