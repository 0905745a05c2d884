// The exported controller functions. Same rules as ffi.cpp: convert arguments, call into the
// controller core, turn every error into the result code.
#include "zarvo.h"

#include "ffi/guarded.h"
#include "lib/log.h"
#include "lib/text.h"

using zarvo::ffi::guarded;
using zarvo::ffi::guarded_void;

extern "C" {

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

}  // extern "C"
