/*
 * zarvo.h - the core library's whole public interface.
 *
 * The desktop shell reaches the core only through these functions and hears back only through
 * the two callbacks below. There are no object handles: a process has one host side and one
 * controller side (both may be active at once), addressed through process-wide slots.
 *
 * Conventions
 * - Results: 0 success, -1 failure; functions returning a flag or count return 0/false on failure.
 *   Start, connect and file-send failures are also printed as one line on standard error.
 *   Every failure also leaves its reason for zvo_last_error. Nothing throws across this interface.
 * - Text arguments are NUL-terminated byte strings; invalid UTF-8 is replaced by U+FFFD. Arguments
 *   documented as optional may be NULL, which means the empty string (= absent).
 * - Output buffers: the core writes a text and its terminating NUL only when length + 1 <=
 * capacity; otherwise the buffer is left untouched and the call fails.
 * - Threads: every function may be called from any thread, except that the blocking ones
 *   (zvo_share_start_server, zvo_share_send_event, zvo_control_connect,
 *   zvo_control_connect_server, zvo_control_send_file) must not be called from inside a callback.
 */
#ifndef ZARVO_H
#define ZARVO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZVO_API __attribute__((visibility("default")))
#else
#define ZVO_API
#endif

/*
 * MessageCallback: a text message from the core (clipboard texts, file-transfer results).
 * `text` is NUL-terminated UTF-8, valid only during the call: copy what you keep. A message that
 * contained a NUL byte arrives as "". Called on a core thread (never the shell's main thread),
 * with no core lock held; two calls of one registration never overlap. Do not call blocking zvo_
 * functions from inside it.
 */
typedef void (*MessageCallback)(void* ctx, const char* text);

/*
 * FrameCallback: one decoded video picture of the controller session. `bgra` points to
 * height rows of width pixels, bytes B, G, R, A; bytes_per_row is always width * 4. Valid only
 * during the call. Called on a core thread with no core lock held.
 */
typedef void (*FrameCallback)(void* ctx, uint32_t width, uint32_t height, const uint8_t* bgra,
                              uint32_t bytes_per_row);

/* ---- Host side ---------------------------------------------------------------------------- */

/* Starts the direct-LAN share: a WebSocket signaling endpoint "/ws" on `port` of all interfaces.
 * max_width below 640 is raised to 640. 0 on success, -1 on failure. */
ZVO_API int32_t zvo_share_start(uint16_t port, uint32_t max_width);

/* Starts sharing through the signaling server at server_url and waits up to 5 s for the
 * registration. On success writes the device ID and password (each NUL-terminated; the shell
 * passes 16-byte buffers) and returns 0. -1 when server_url, id_buf or pwd_buf is NULL, the start
 * failed, the registration did not arrive within 5 s, or either text does not fit. device_uid,
 * security_pwd, token, device_name and app_version are optional. A run left waiting after a
 * timeout keeps running until zvo_share_stop. */
ZVO_API int32_t zvo_share_start_server(const char* server_url, uint32_t max_width,
                                       const char* device_uid, const char* security_pwd,
                                       const char* token, const char* device_name,
                                       const char* app_version, char* id_buf, uint32_t id_cap,
                                       char* pwd_buf, uint32_t pwd_cap);

/* Signals both kinds of share run to stop; returns at once, the runs end asynchronously (see
 * zvo_share_wait_stopped). */
ZVO_API void zvo_share_stop(void);

/* Waits up to timeout_ms (negative counts as 0) until the current share runs of both kinds have
 * ended: their sockets are closed and they log nothing more. Returns 0 when they have (also when
 * none was started), -1 on timeout, with the reason for zvo_last_error. Does not stop anything by
 * itself: call zvo_share_stop first. */
ZVO_API int32_t zvo_share_wait_stopped(int32_t timeout_ms);

/* Registers the host's message callback (NULL turns delivery off). The registration survives
 * stops and restarts. When this returns, no call with the previous registration is running
 * (unless called from inside that very callback). */
ZVO_API void zvo_share_set_msg_cb(MessageCallback cb, void* ctx);

/* Sends `text` as one text message on the host's current data channel and waits until it was
 * sent. 0 if sent, -1 without a share, without an open channel, or when the send failed. */
ZVO_API int32_t zvo_share_send_event(const char* text);

/* Progress of the file being received (the last one, after it ended). Returns 1 and writes
 * received/total (each pointer may be NULL) and the file's name (cut to name_cap - 1 bytes,
 * NUL-terminated; name_buf may be NULL) once any file was offered; else 0. */
ZVO_API int32_t zvo_share_file_progress(char* name_buf, uint32_t name_cap, uint64_t* received,
                                        uint64_t* total);

/* Direct-LAN mode authenticates controllers: their offer must carry the host's direct password.
 * zvo_share_set_direct_password sets it (the shell passes the fixed security password; NULL or ""
 * means a random one made once per process) and applies to the next zvo_share_start.
 * zvo_share_direct_password writes the password in force (for the shell to show), -1 for a NULL
 * buffer, zero capacity or a buffer too small. */
ZVO_API void zvo_share_set_direct_password(const char* pwd);
ZVO_API int32_t zvo_share_direct_password(char* buf, uint32_t cap);

/* ---- Controller side ---------------------------------------------------------------------- */
/* `handle` arguments are ignored; pass NULL. */

/* Connects directly to a host's LAN endpoint (address or host name, port 0-65535) with video.
 * Blocks until the session is set up. Replaces (without closing) any earlier session.
 * Sends no password: a host that requires its direct password refuses it (see below). */
ZVO_API int32_t zvo_control_connect(const char* addr, int32_t port);

/* The same with the host's direct password (the one zvo_share_direct_password shows on the
 * host; optional: NULL or "" sends none). A missing or wrong password fails the connect with the
 * host's reason ("密码错误"), printed like every connect failure. */
ZVO_API int32_t zvo_control_connect_pwd(const char* addr, int32_t port, const char* pwd);

/* Connects to device_id through the signaling server. pwd and token are optional; video != 0
 * asks for video, 0 for a session that carries only the data channel (files only). Blocks. */
ZVO_API int32_t zvo_control_connect_server(const char* server_url, const char* device_id,
                                           const char* pwd, const char* token, int32_t video);

/* Closes the controller session, if any, and ends its peer connection (the host sees the end
 * at once). Unregisters both callbacks first: once this returns no callback of the session
 * runs or will run (unless called from inside one). */
ZVO_API void zvo_control_disconnect(void);

/* 1 while a session exists and is open; 0 without one, after disconnect, after the server said
 * the host left ("bye"), after the control channel closed, or when the host has not answered a
 * ping for 8 seconds. */
ZVO_API int32_t zvo_control_is_open(void);

/* Queues `text` for sending on the control channel. 0 if queued, -1 without a session. */
ZVO_API int32_t zvo_control_send_event(void* handle, const char* text);

/* Sends one file to the host; blocks until done or failed (the shell expands folders into
 * their files). A host that does not accept within 5 s fails it with "对方未接受文件". */
ZVO_API int32_t zvo_control_send_file(void* handle, const char* path);

/* Set the session's callbacks (no session: no effect). */
ZVO_API void zvo_control_set_frame_cb(void* handle, FrameCallback cb, void* ctx);
ZVO_API void zvo_control_set_msg_cb(void* handle, MessageCallback cb, void* ctx);

/* Last measured round-trip time in milliseconds; 0 without a session. */
ZVO_API double zvo_control_rtt_ms(void* handle);

/* 1 while a file send is in progress (then writes sent/total; either pointer may be NULL),
 * else 0 and nothing is written. */
ZVO_API int32_t zvo_control_file_progress(uint64_t* sent, uint64_t* total);

/* ---- Shared --------------------------------------------------------------------------------- */

/* Whether the screen can be captured (Linux/X11: the display opens and a capture succeeds;
 * Wayland: the compositor's interface is there, or the desktop portal's consent is kept). */
ZVO_API bool zvo_screen_permission(void);
/* Asks for screen capture permission where the system has such a prompt; returns the state. */
ZVO_API bool zvo_request_screen_permission(void);
/* Grabs one picture (width limit 320) and discards it: 1 if one was grabbed, else 0. */
ZVO_API int32_t zvo_screen_warmup(void);
/* Whether synthetic input can be posted (Linux/X11: the XTest extension is present; Wayland:
 * the compositor's remote-desktop interface, the portal's consent or the virtual devices). */
ZVO_API bool zvo_input_permission(void);
/* Asks for input permission where the system has such a prompt. */
ZVO_API void zvo_request_input_permission(void);
/* The text behind zvo_screen_permission (which = 0) or zvo_input_permission (which = 1), for the
 * permission rows: the backend that will be used, or what this desktop still needs (the desktop
 * portal's consent, a package to install), e.g. "X11：直接截屏，无需授权". Never prompts.
 * Writes the UTF-8 text and a NUL when text length + 1 <= cap (buf may be NULL with cap 0);
 * returns text length + 1, the capacity needed, or -1 for any other `which`. */
ZVO_API int32_t zvo_permission_text(int32_t which, char* buf, uint32_t cap);

/* Writes this machine's LAN address (dotted decimal; "127.0.0.1" when there is no route).
 * -1 for a NULL buffer, zero capacity, or a buffer too small for address + NUL. */
ZVO_API int32_t zvo_lan_ip(char* buf, uint32_t cap);

/* Why the calling thread's last failing zvo_ call failed: a UTF-8 text for the user, the reason
 * its standard-error line carries without the line's prefix (e.g. "密码错误" after
 * "[主控] 连接失败: 密码错误"), or a text of its own for calls that print no line ("参数为空",
 * "缓冲区太小", "等待注册超时", "未连接", ...). Each thread has its own: read it on the thread
 * that made the call, right after the call. Successful calls leave it unchanged; "" before this
 * thread's first failure.
 * Writes the text and its NUL and returns 0 when buf is not NULL and length + 1 <= cap; otherwise
 * writes nothing and returns the capacity needed (length + 1), so a caller can retry with a
 * buffer of that size. Never fails; may be called from inside a callback. */
ZVO_API int32_t zvo_last_error(char* buf, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_H */
