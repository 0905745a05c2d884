// A small program that starts like the application does (logging first, then the command line):
// it prints to both streams and, when asked, dies of an uncaught exception (logging_test) or runs
// the command-line self-update from a bundle (self_update_e2e_test).
#include <QCoreApplication>
#include <QNetworkProxyFactory>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "prefs/launch_config.h"
#include "support/app_support.h"
#include "support/identity.h"
#include "support/self_update.h"
#include "support/updater.h"

// Not static and not inlined, so that the crash report's backtrace can name it.
[[noreturn]] __attribute__((noinline)) void fail(const std::string& kind) {
  if (kind == "throw") throw std::runtime_error("boom");
  if (kind == "throw-empty") throw std::runtime_error("");
  throw 42;
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  AppSupport::start();
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  std::printf("out-line %s\n", argv[2]);
  std::fprintf(stderr, "err-line %s\n", argv[2]);
  if (mode == "log") return 0;
  if (mode == "update") {
    // The test's release server is this program's HTTP proxy (http_proxy), and the test's key
    // signs the packages.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    Updater::setTrustedKeyForTesting(QByteArray::fromBase64(qgetenv("ZARVO_TEST_UPDATE_PUBKEY")));
    if (SelfUpdate::startFromCommandLine(LaunchConfig::parse(app.arguments())) ==
        SelfUpdate::Start::NotABundle) {
      return 1;
    }
    return app.exec();
  }
  if (argc > 3) Uploader::setServerURL(QString::fromUtf8(argv[3]));
  if (mode == "throw-in-thread") {
    std::thread t([] { fail("throw"); });
    t.join();
  }
  fail(mode);
}
