// The process's shared HTTP client (the shell's "shared URL session"), owned by the application
// object. GUI thread only.
#pragma once

class QNetworkAccessManager;

namespace Network {
QNetworkAccessManager* shared();
}
