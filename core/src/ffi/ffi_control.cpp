// The exported controller functions. Same rules as ffi.cpp: convert arguments, call into the
// controller core, turn every error into the result code.
#include <mutex>
#include <optional>
#include <utility>

#include "control/connect.h"
#include "control/file_transfer.h"
#include "control/session.h"
#include "ffi/guarded.h"
#include "ffi/last_error.h"
#include "ffi/process_state.h"
#include "lib/log.h"
#include "lib/text.h"
#include "zarvo.h"

using zarvo::ffi::fail;
using zarvo::ffi::guarded;
using zarvo::ffi::guarded_void;

namespace {

using zarvo::control::Session;

constexpr const char* kNullArgument = "参数为空";
constexpr const char* kNoSession = "未连接";
constexpr const char* kSessionClosed = "连接已断开";

Session current() { return zarvo::ffi::current_control_session(); }

int32_t install(zarvo::Result<Session> r) {
  if (!r) {
    zarvo::elogf("[主控] 连接失败: {}\n", r.error().text);
    return fail(r.error().text);
  }
  // The session it replaces is released here, not closed.
  (void)zarvo::ffi::exchange_control_session(std::move(r.value()));
  return 0;
}

int32_t connect_direct(const char* addr, int32_t port, std::optional<std::string> pwd) {
  if (addr == nullptr) return fail(kNullArgument);
  auto p = static_cast<std::uint16_t>(port);
  return install(zarvo::control::connect_direct(zarvo::cstr(addr), p, true, std::move(pwd)));
}

}  // namespace


extern "C" {

// ---- Controller side ----

int32_t zvo_control_connect(const char* addr, int32_t port) {
  return guarded(-1, [&]() -> int32_t { return connect_direct(addr, port, std::nullopt); });
}

int32_t zvo_control_connect_pwd(const char* addr, int32_t port, const char* pwd) {
  return guarded(-1, [&]() -> int32_t {
    std::string p = zarvo::cstr_opt(pwd);
    return connect_direct(addr, port, p.empty() ? std::nullopt : std::optional<std::string>(p));
  });
}

int32_t zvo_control_connect_server(const char* server_url, const char* device_id, const char* pwd,
                                   const char* token, int32_t video) {
  return guarded(-1, [&]() -> int32_t {
    if (server_url == nullptr || device_id == nullptr) return fail(kNullArgument);
    return install(zarvo::control::connect_by_id(zarvo::cstr(server_url), zarvo::cstr(device_id),
                                                 zarvo::cstr_opt(pwd), zarvo::cstr_opt(token),
                                                 video != 0));
  });
}

void zvo_control_disconnect(void) {
  guarded_void([] {
    Session s = zarvo::ffi::exchange_control_session(nullptr);
    if (!s) return;
    // After disconnect returns the shell may free what its callbacks point at: unregister them
    // (this waits for a delivery running on another thread; the slot lock is not held, so a
    // callback that calls back into us cannot deadlock).
    s->frame_callback.set(nullptr, nullptr);
    s->message_callback.set(nullptr, nullptr);
    zarvo::control::disconnect(s);
  });
}

int32_t zvo_control_is_open(void) {
  return guarded(0, []() -> int32_t {
    Session s = current();
    return s && !s->closed ? 1 : 0;
  });
}

int32_t zvo_control_send_event(void* handle, const char* text) {
  (void)handle;
  return guarded(-1, [&]() -> int32_t {
    if (text == nullptr) return fail(kNullArgument);
    Session s = current();
    if (!s) return fail(kNoSession);
    return zarvo::control::send_event(*s, zarvo::cstr(text)) ? 0 : fail(kSessionClosed);
  });
}

int32_t zvo_control_send_file(void* handle, const char* path) {
  (void)handle;
  return guarded(-1, [&]() -> int32_t {
    if (path == nullptr) return fail(kNullArgument);
    Session s = current();
    if (!s) return fail(kNoSession);
    auto r = zarvo::control::send_file(*s, zarvo::cstr(path));
    if (!r) {
      zarvo::elogf("[主控] 文件发送失败: {}\n", r.error().text);
      return fail(r.error().text);
    }
    return 0;
  });
}

void zvo_control_set_frame_cb(void* handle, FrameCallback cb, void* ctx) {
  (void)handle;
  guarded_void([&] {
    if (Session s = current()) zarvo::control::set_frame_callback(*s, cb, ctx);
  });
}

void zvo_control_set_msg_cb(void* handle, MessageCallback cb, void* ctx) {
  (void)handle;
  guarded_void([&] {
    if (Session s = current()) zarvo::control::set_msg_callback(*s, cb, ctx);
  });
}

double zvo_control_rtt_ms(void* handle) {
  (void)handle;
  return guarded(0.0, []() -> double {
    Session s = current();
    return s ? zarvo::control::rtt_ms(*s) : 0.0;
  });
}

int32_t zvo_control_file_progress(uint64_t* sent, uint64_t* total) {
  return guarded(0, [&]() -> int32_t {
    Session s = current();
    if (!s) return 0;
    auto p = zarvo::control::file_progress(*s);
    if (!p) return 0;
    if (sent != nullptr) *sent = p->sent;
    if (total != nullptr) *total = p->total;
    return 1;
  });
}

}  // extern "C"
