// The process-wide slots behind the exported functions, all in one place: the state of the
// latest share run, the running share runs (one through the signaling server, one direct-LAN
// endpoint), the direct password, the host's message callback and the single controller session. Each slot is held only to copy
// in or out; what a slot held before is released outside its lock. The slots are never destroyed,
// so no exit-time destructor races a runtime thread that still uses them.
//
// The calling thread's last failure (last_error.h) sits beside them; the runtime and the log stay
// in lib, since every subsystem uses them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/session.h"
#include "lib/callback.h"
#include "share/share_runs.h"
#include "share/share_state.h"

namespace zarvo::ffi {

// The latest run's state (kept after the run until the next start, so the shell can still read
// the progress of the last received file); null before the first start.
share::ShareState current_share_state();
void set_current_share_state(share::ShareState state);

// The running share runs. Replacing a run drops the slot's copy of its stop signal.
enum class RunKind { Server, Direct };
std::optional<share::ShareRun> share_run(RunKind kind);
void set_share_run(RunKind kind, share::ShareRun run);

// The direct password: the one set, else a random one made on first use for the process.
void set_direct_password(std::string pwd);
std::string direct_password();

// The host's message callback (zvo_share_set_msg_cb), and the delivery of a run's texts to it
// (dropped when none is registered).
CallbackSlot<MessageFn>& share_msg_slot();
void notify_share_shell(std::string_view text);

// The session in the controller slot (null when there is none).
control::Session current_control_session();
// Puts `s` in the controller slot and returns what it held (null to empty the slot).
control::Session exchange_control_session(control::Session s);

}  // namespace zarvo::ffi
