// The manager's header keeps QPointers to the model and the window, which need complete types.
#include "models/control_model.h"
#include "session/remote_session_view.h"
#include "session/remote_window_manager.h"
#include "windows/session_host.h"

SessionWindowHost* sessionWindowHost() { return &RemoteWindowManager::shared(); }
