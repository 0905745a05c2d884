// The exported C boundary. Each function converts its arguments, calls into the C++ core and
// turns every error into its result code; no exception leaves this file.
#include "zarvo.h"

#include <algorithm>
#include <exception>

#include "capture/capturer.h"
#include "lib/lan_ip.h"
#include "lib/log.h"
#include "lib/share_notify.h"
#include "lib/text.h"
#include "platform/permissions.h"

namespace {

// Runs f, mapping any escaping exception to `fallback` (a bug, but never a crash of the shell).
template <class F, class R>
R guarded(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    zarvo::elogf("[core] unexpected failure: {}\n", e.what());
  } catch (...) {
    zarvo::elogf("[core] unexpected failure\n");
  }
  return fallback;
}

template <class F>
void guarded_void(F&& f) noexcept {
  guarded(0, [&] {
    f();
    return 0;
  });
}

constexpr std::uint32_t kMinWidth = 640;

}  // namespace

extern "C" {

// ---- Host side ----

int32_t zvo_share_start(uint16_t port, uint32_t max_width) {
  return guarded<>(-1, [&]() -> int32_t {
    (void)port;
    (void)std::max(max_width, kMinWidth);
    zarvo::elogf("[被控] 启动失败: {}\n", "host side not available in this build");
    return -1;
  });
}

int32_t zvo_share_start_server(const char* server_url, uint32_t max_width, const char* device_uid,
                               const char* security_pwd, const char* token,
                               const char* device_name, const char* app_version, char* id_buf,
                               uint32_t id_cap, char* pwd_buf, uint32_t pwd_cap) {
  return guarded<>(-1, [&]() -> int32_t {
    if (server_url == nullptr || id_buf == nullptr || pwd_buf == nullptr) return -1;
    (void)max_width, (void)device_uid, (void)security_pwd, (void)token, (void)device_name,
        (void)app_version, (void)id_cap, (void)pwd_cap;
    return -1;
  });
}

void zvo_share_stop(void) {
  guarded_void([] {});
}

void zvo_share_set_msg_cb(MessageCallback cb, void* ctx) {
  guarded_void([&] { zarvo::share_msg_slot().set(cb, ctx); });
}

int32_t zvo_share_send_event(const char* text) {
  return guarded<>(-1, [&]() -> int32_t {
    if (text == nullptr) return -1;
    return -1;
  });
}

int32_t zvo_share_file_progress(char* name_buf, uint32_t name_cap, uint64_t* received,
                                uint64_t* total) {
  return guarded<>(0, [&]() -> int32_t {
    (void)name_buf, (void)name_cap, (void)received, (void)total;
    return 0;
  });
}

// ---- Controller side ----

int32_t zvo_control_connect(const char* addr, int32_t port) {
  return guarded<>(-1, [&]() -> int32_t {
    if (addr == nullptr) return -1;
    (void)port;
    zarvo::elogf("[主控] 连接失败: {}\n", "controller side not available in this build");
    return -1;
  });
}

int32_t zvo_control_connect_server(const char* server_url, const char* device_id, const char* pwd,
                                   const char* token, int32_t video) {
  return guarded<>(-1, [&]() -> int32_t {
    if (server_url == nullptr || device_id == nullptr) return -1;
    (void)pwd, (void)token, (void)video;
    zarvo::elogf("[主控] 连接失败: {}\n", "controller side not available in this build");
    return -1;
  });
}

void zvo_control_disconnect(void) {
  guarded_void([] {});
}

int32_t zvo_control_send_event(void* handle, const char* text) {
  (void)handle;
  return guarded<>(-1, [&]() -> int32_t { return text == nullptr ? -1 : -1; });
}

int32_t zvo_control_send_file(void* handle, const char* path) {
  (void)handle;
  return guarded<>(-1, [&]() -> int32_t { return path == nullptr ? -1 : -1; });
}

void zvo_control_set_frame_cb(void* handle, FrameCallback cb, void* ctx) {
  (void)handle, (void)cb, (void)ctx;
}

void zvo_control_set_msg_cb(void* handle, MessageCallback cb, void* ctx) {
  (void)handle, (void)cb, (void)ctx;
}

double zvo_control_rtt_ms(void* handle) {
  (void)handle;
  return 0.0;
}

int32_t zvo_control_file_progress(uint64_t* sent, uint64_t* total) {
  (void)sent, (void)total;
  return 0;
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
