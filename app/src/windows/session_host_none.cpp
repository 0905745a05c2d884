#include "windows/session_host.h"

SessionWindowHost* sessionWindowHost() { return nullptr; }
