// Diagnostic log upload: one HTTP POST of UTF-8 text to <server>/logs/upload?v=<version>, where
// <server> is the HTTP form of Uploader::serverURL() (identity.h).
#pragma once

#include <QString>
#include <functional>
#include <utility>

namespace Uploader {

// Gathers the current log and the tail of the previous one on a pool thread and sends them with
// "/usr/bin/curl" (one retry after 1 s). Returns at once; `completion`, if given, is called once on
// the GUI thread with the result text for the user.
void uploadAsync(std::function<void(const QString&)> completion = {});

// Sends header + "\n" + text and waits for the answer, at most about 3 s. For the crash hook: must
// not run on the GUI thread in normal operation. Needs a QCoreApplication; without one it returns.
void uploadSync(const QString& text);

// "host=… os=… ver=… time=…", without a line feed.
QString header();
QString uploadURL();

// Writes the temporary upload file and runs the transfer tool: (ok, detail).
std::pair<bool, QString> upload(const QString& text);

// Replaces "/usr/bin/curl" (tests: a tool that cannot start).
void setToolPathForTesting(const QString& path);

}  // namespace Uploader
