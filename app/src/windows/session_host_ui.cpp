// The manager's header keeps a QPointer to the model, which needs the complete type.
#include "models/control_model.h"
#include "session/remote_window_manager.h"
#include "windows/session_host.h"

SessionWindowHost* sessionWindowHost() { return &RemoteWindowManager::shared(); }
