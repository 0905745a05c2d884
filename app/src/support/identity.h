// Small process-wide values shared by the shell and the support services: the running version,
// the per-user log directory and the server address the diagnostic upload reports to.
#pragma once

#include <QString>

namespace Updater {
// Version of the running build ("0.0.0" when the build carries none).
QString appVersion();
}  // namespace Updater

namespace AppSupport {
// "zar_vo" under the user's XDG data directory; computed and created on first use. A failure to
// create it is ignored: later file operations in it then fail quietly.
QString logDir();
}  // namespace AppSupport

namespace Uploader {
// WebSocket URL of the server in use; starts as the default signaling server URL. Written on the
// GUI thread, read by upload threads and by a crashing thread, so it is guarded.
QString serverURL();
void setServerURL(const QString& url);
}  // namespace Uploader

namespace ServerUrls {
// HTTP base of a signaling server URL: every "wss://" becomes "https://", then every "ws://"
// becomes "http://". The account API, the update descriptor and the log upload append their paths.
QString httpBase(const QString& serverUrl);
}  // namespace ServerUrls
