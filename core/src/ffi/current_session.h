// The controller slot behind the exported functions, for tests and benchmarks of this library
// that look at a live session's statistics. The shell never sees it.
#pragma once

#include "control/session.h"

namespace zarvo::ffi {

// The session in the controller slot (null when there is none).
control::Session current_control_session();

}  // namespace zarvo::ffi
