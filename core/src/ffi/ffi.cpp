// The exported C boundary. Each function converts its arguments, calls into the C++ core and
// turns every error into its result code; no exception leaves this file.
#include "zarvo.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <string>

#include "capture/capturer.h"
#include "ffi/guarded.h"
#include "ffi/last_error.h"
#include "ffi/process_state.h"
#include "lib/lan_ip.h"
#include "lib/log.h"
#include "lib/text.h"
#include "platform/permissions.h"
#include "share/control_channel.h"
#include "share/share_runs.h"

namespace {

namespace ffi = zarvo::ffi;
using zarvo::ffi::fail;
using zarvo::ffi::guarded;
using zarvo::ffi::guarded_void;

constexpr std::uint32_t kMinWidth = 640;

// Failure texts of the boundary itself (the others come from the core's error values).
constexpr const char* kNullArgument = "参数为空";
constexpr const char* kBufferTooSmall = "缓冲区太小";
constexpr const char* kRegistrationTimeout = "等待注册超时";
constexpr const char* kRegistrationEnded = "信令服务器断开，未完成注册";
constexpr const char* kStopTimeout = "等待共享结束超时";

// Start failures print one line on standard error and become the thread's last failure.
int32_t start_failed(const std::string& text) {
  zarvo::elogf("[被控] 启动失败: {}\n", text);
  return fail(text);
}

}  // namespace

extern "C" {

// ---- Host side ----

int32_t zvo_share_start(uint16_t port, uint32_t max_width) {
  return guarded<>(-1, [&]() -> int32_t {
    auto started =
        zarvo::share::start_share(port, std::max(max_width, kMinWidth), ffi::direct_password(),
                                  ffi::share_run(ffi::RunKind::Direct), &ffi::notify_share_shell);
    if (!started) return start_failed(started.error().text);
    ffi::set_current_share_state(started.value().state);
    ffi::set_share_run(ffi::RunKind::Direct, std::move(started.value()));
    return 0;
  });
}

int32_t zvo_share_start_server(const char* server_url, uint32_t max_width, const char* device_uid,
                               const char* security_pwd, const char* token, const char* device_name,
                               const char* app_version, char* id_buf, uint32_t id_cap,
                               char* pwd_buf, uint32_t pwd_cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (server_url == nullptr || id_buf == nullptr || pwd_buf == nullptr)
      return fail(kNullArgument);
    zarvo::share::ServerShareParams p;
    p.server_url = zarvo::cstr(server_url);
    p.max_width = std::max(max_width, kMinWidth);
    p.device_uid = zarvo::cstr_opt(device_uid);
    p.security_password = zarvo::cstr_opt(security_pwd);
    p.token = zarvo::cstr_opt(token);
    p.device_name = zarvo::cstr_opt(device_name);
    p.app_version = zarvo::cstr_opt(app_version);
    p.to_shell = &ffi::notify_share_shell;
    auto started = zarvo::share::start_share_server(std::move(p));
    if (!started) return start_failed(started.error().text);  // e.g. no injector without a display
    // The new run replaces an earlier server run at once, which stops that one.
    ffi::set_current_share_state(started.value().run.state);
    ffi::set_share_run(ffi::RunKind::Server, std::move(started.value().run));
    auto& fut = started.value().registration;
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return fail(kRegistrationTimeout);
    }
    std::optional<zarvo::share::Registration> reg;
    try {
      reg.emplace(fut.get());
    } catch (const std::future_error&) {
      return fail(kRegistrationEnded);  // the run ended before the registration
    }
    if (!*reg) return fail(reg->error().text);
    const auto& [id, pwd] = reg->value();
    if (!zarvo::write_out(id_buf, id_cap, id)) return fail(kBufferTooSmall);
    if (!zarvo::write_out(pwd_buf, pwd_cap, pwd)) return fail(kBufferTooSmall);
    return 0;
  });
}

void zvo_share_stop(void) {
  guarded_void([] {
    for (auto kind : {ffi::RunKind::Direct, ffi::RunKind::Server}) {
      if (auto run = ffi::share_run(kind)) run->request_stop();
    }
  });
}

int32_t zvo_share_wait_stopped(int32_t timeout_ms) {
  return guarded<>(-1, [&]() -> int32_t {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (auto kind : {ffi::RunKind::Direct, ffi::RunKind::Server}) {
      auto run = ffi::share_run(kind);
      if (!run || !run->ended.valid()) continue;
      if (run->ended.wait_until(until) != std::future_status::ready) {
        return fail(kStopTimeout);
      }
    }
    return 0;
  });
}

void zvo_share_set_msg_cb(MessageCallback cb, void* ctx) {
  guarded_void([&] { ffi::share_msg_slot().set(cb, ctx); });
}

int32_t zvo_share_send_event(const char* text) {
  return guarded<>(-1, [&]() -> int32_t {
    if (text == nullptr) return fail(kNullArgument);
    auto sent = zarvo::share::share_send_event(ffi::current_share_state(), zarvo::cstr(text));
    return sent ? 0 : fail(sent.error().text);
  });
}

int32_t zvo_share_file_progress(char* name_buf, uint32_t name_cap, uint64_t* received,
                                uint64_t* total) {
  return guarded<>(0, [&]() -> int32_t {
    return zarvo::share::share_file_progress(ffi::current_share_state(), name_buf, name_cap,
                                             received, total);
  });
}

void zvo_share_set_direct_password(const char* pwd) {
  guarded_void([&] { ffi::set_direct_password(zarvo::cstr_opt(pwd)); });
}

int32_t zvo_share_direct_password(char* buf, uint32_t cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (buf == nullptr || cap == 0) return fail(kNullArgument);
    return zarvo::write_out(buf, cap, ffi::direct_password()) ? 0 : fail(kBufferTooSmall);
  });
}

// ---- Shared ----

bool zvo_screen_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::screen_access().granted; });
}

bool zvo_request_screen_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::request_screen_access().granted; });
}

int32_t zvo_screen_warmup(void) {
  return guarded<>(0, []() -> int32_t {
    if (zarvo::screen_warmup()) return 1;
    zarvo::ffi::set_last_error("无法截取屏幕");
    return 0;
  });
}

bool zvo_input_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::input_access().granted; });
}

void zvo_request_input_permission(void) {
  guarded_void([] { (void)zarvo::platform::request_input_access(); });
}

int32_t zvo_permission_text(int32_t which, char* buf, uint32_t cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (which != 0 && which != 1) return -1;
    const auto access =
        which == 0 ? zarvo::platform::screen_access() : zarvo::platform::input_access();
    if (buf != nullptr && cap != 0) (void)zarvo::write_out(buf, cap, access.text);
    return static_cast<int32_t>(std::min<std::size_t>(access.text.size() + 1, INT32_MAX));
  });
}

int32_t zvo_lan_ip(char* buf, uint32_t cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (buf == nullptr || cap == 0) return fail(kNullArgument);
    return zarvo::write_out(buf, cap, zarvo::lan_ip()) ? 0 : fail(kBufferTooSmall);
  });
}

int32_t zvo_last_error(char* buf, uint32_t cap) {
  const std::string& text = zarvo::ffi::last_error();
  if (buf == nullptr || text.size() + 1 > cap) return static_cast<int32_t>(text.size() + 1);
  zarvo::write_out(buf, cap, text);
  return 0;
}

}  // extern "C"
