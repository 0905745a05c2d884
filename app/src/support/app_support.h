// Logging and crash capture. One plain-text log per run in AppSupport::logDir(): "session.log"
// receives everything written to standard output and standard error, the run before is kept as
// "previous.log", "started.marker" records the last start. Parts log by printing one line to
// standard output, starting with a bracketed tag.
#pragma once

#include <QString>
#include <QStringList>

namespace AppSupport {

// The start sequence; called once, first thing in the process. Every file-system failure is
// silent: the application starts anyway.
void start();

// "2024-05-01 08:30:00 +0000": the current time in UTC as the marker and the upload header write
// it.
QString utcStamp();

// The crash report of an uncaught exception: a title line, "<type>: <what() or ->", then the
// call-stack symbols, one per line.
QString crashReport(const QString& type, const QString& reason, const QStringList& frames);

// Installs the crash hook (std::set_terminate): an uncaught C++ exception is reported through
// Uploader::uploadSync before the process aborts. Part of start(); exposed for tests.
void installExceptionHandler();

}  // namespace AppSupport
