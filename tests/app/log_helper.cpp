// A small program that starts logging like the application does, prints to both streams and,
// when asked, dies of an uncaught exception. Run by logging_test.
#include <QCoreApplication>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/app_support.h"
#include "support/identity.h"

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
  if (argc > 3) Uploader::setServerURL(QString::fromUtf8(argv[3]));
  if (mode == "throw-in-thread") {
    std::thread t([] { fail("throw"); });
    t.join();
  }
  fail(mode);
}
