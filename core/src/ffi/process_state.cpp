#include "ffi/process_state.h"

#include <mutex>
#include <utility>

namespace zarvo::ffi {

namespace {

template <class T>
struct Slot {
  std::mutex m;
  T value{};

  T get() {
    std::lock_guard lock(m);
    return value;
  }
  T exchange(T v) {
    std::lock_guard lock(m);
    return std::exchange(value, std::move(v));
  }
};

Slot<share::ShareState>& g_share_state = *new Slot<share::ShareState>;
Slot<std::optional<share::ShareRun>>& g_server_run = *new Slot<std::optional<share::ShareRun>>;
Slot<std::optional<share::ShareRun>>& g_direct_run = *new Slot<std::optional<share::ShareRun>>;
Slot<std::string>& g_direct_password = *new Slot<std::string>;
Slot<control::Session>& g_control = *new Slot<control::Session>;

Slot<std::optional<share::ShareRun>>& run_slot(RunKind kind) {
  return kind == RunKind::Server ? g_server_run : g_direct_run;
}

}  // namespace

share::ShareState current_share_state() { return g_share_state.get(); }

void set_current_share_state(share::ShareState state) {
  auto old = g_share_state.exchange(std::move(state));
  // `old` is released here, outside the lock.
}

std::optional<share::ShareRun> share_run(RunKind kind) { return run_slot(kind).get(); }

void set_share_run(RunKind kind, share::ShareRun run) {
  auto old = run_slot(kind).exchange(std::move(run));
  // `old` goes out of scope here; when it held the last copy of the stop signal, that stops it.
}

void set_direct_password(std::string pwd) { g_direct_password.exchange(std::move(pwd)); }

std::string direct_password() {
  std::lock_guard lock(g_direct_password.m);
  if (g_direct_password.value.empty()) g_direct_password.value = share::random_direct_password();
  return g_direct_password.value;
}

CallbackSlot<MessageFn>& share_msg_slot() {
  static auto* slot = new CallbackSlot<MessageFn>();
  return *slot;
}

void notify_share_shell(std::string_view text) { deliver_text(share_msg_slot(), text); }

control::Session current_control_session() { return g_control.get(); }

control::Session exchange_control_session(control::Session s) {
  return g_control.exchange(std::move(s));
}

}  // namespace zarvo::ffi
