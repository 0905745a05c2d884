#include "session/remote_window_manager.h"
#include "windows/session_host.h"

SessionWindowHost* sessionWindowHost() { return &RemoteWindowManager::shared(); }
