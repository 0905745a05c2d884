// The exported C boundary. Each function converts its arguments, calls into the C++ core and
// turns every error into its result code; no exception leaves this file.
#include "zarvo.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <exception>

#include "capture/capturer.h"
#include "ffi/guarded.h"
#include "lib/lan_ip.h"
#include "lib/log.h"
#include "lib/share_notify.h"
#include "lib/text.h"
#include "platform/permissions.h"
#include "share/control_channel.h"
#include "share/share_runs.h"

namespace {

using zarvo::ffi::guarded;
using zarvo::ffi::guarded_void;

constexpr std::uint32_t kMinWidth = 640;

}  // namespace

extern "C" {

// ---- Host side ----

int32_t zvo_share_start(uint16_t port, uint32_t max_width) {
  return guarded<>(-1, [&]() -> int32_t {
    auto started = zarvo::share::start_share(port, std::max(max_width, kMinWidth));
    if (!started) {
      zarvo::elogf("[被控] 启动失败: {}\n", started.error().text);
      return -1;
    }
    return 0;
  });
}

int32_t zvo_share_start_server(const char* server_url, uint32_t max_width, const char* device_uid,
                               const char* security_pwd, const char* token,
                               const char* device_name, const char* app_version, char* id_buf,
                               uint32_t id_cap, char* pwd_buf, uint32_t pwd_cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (server_url == nullptr || id_buf == nullptr || pwd_buf == nullptr) return -1;
    zarvo::share::ServerShareParams p;
    p.server_url = zarvo::cstr(server_url);
    p.max_width = std::max(max_width, kMinWidth);
    p.device_uid = zarvo::cstr_opt(device_uid);
    p.security_password = zarvo::cstr_opt(security_pwd);
    p.token = zarvo::cstr_opt(token);
    p.device_name = zarvo::cstr_opt(device_name);
    p.app_version = zarvo::cstr_opt(app_version);
    auto started = zarvo::share::start_share_server(std::move(p));
    if (!started) return -1;
    auto& fut = started.value();
    if (fut.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return -1;
    std::pair<std::string, std::string> ids;
    try {
      ids = fut.get();
    } catch (const std::future_error&) {
      return -1;  // the run ended before the registration
    }
    if (!zarvo::write_out(id_buf, id_cap, ids.first)) return -1;
    if (!zarvo::write_out(pwd_buf, pwd_cap, ids.second)) return -1;
    return 0;
  });
}

void zvo_share_stop(void) {
  guarded_void([] {
    zarvo::share::stop_share();
    zarvo::share::stop_share_server();
  });
}

void zvo_share_set_msg_cb(MessageCallback cb, void* ctx) {
  guarded_void([&] { zarvo::share_msg_slot().set(cb, ctx); });
}

int32_t zvo_share_send_event(const char* text) {
  return guarded<>(-1, [&]() -> int32_t {
    if (text == nullptr) return -1;
    return zarvo::share::share_send_event(zarvo::cstr(text)) ? 0 : -1;
  });
}

int32_t zvo_share_file_progress(char* name_buf, uint32_t name_cap, uint64_t* received,
                                uint64_t* total) {
  return guarded<>(0, [&]() -> int32_t {
    return zarvo::share::share_file_progress(name_buf, name_cap, received, total);
  });
}

void zvo_share_set_direct_password(const char* pwd) {
  guarded_void([&] { zarvo::share::set_direct_password(zarvo::cstr_opt(pwd)); });
}

int32_t zvo_share_direct_password(char* buf, uint32_t cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (buf == nullptr || cap == 0) return -1;
    return zarvo::write_out(buf, cap, zarvo::share::direct_password()) ? 0 : -1;
  });
}

// ---- Shared ----

bool zvo_screen_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::screen_access(); });
}

bool zvo_request_screen_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::request_screen_access(); });
}

int32_t zvo_screen_warmup(void) {
  return guarded<>(0, []() -> int32_t { return zarvo::screen_warmup() ? 1 : 0; });
}

bool zvo_input_permission(void) {
  return guarded<>(false, [] { return zarvo::platform::input_access(); });
}

void zvo_request_input_permission(void) {
  guarded_void([] { zarvo::platform::request_input_access(); });
}

int32_t zvo_lan_ip(char* buf, uint32_t cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (buf == nullptr || cap == 0) return -1;
    return zarvo::write_out(buf, cap, zarvo::lan_ip()) ? 0 : -1;
  });
}

}  // extern "C"
