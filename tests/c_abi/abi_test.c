/* The public header used from plain C: it compiles as C11, links against zarvo_core, and the
 * boundary cases that need no running session behave as documented. */
#include <stdio.h>
#include <string.h>

#include "zarvo.h"

static int passed, failed;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (cond) {                                                                \
      passed++;                                                                \
    } else {                                                                   \
      failed++;                                                                \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
    }                                                                          \
  } while (0)

static void on_message(void* ctx, const char* text) {
  (void)ctx;
  (void)text;
}

static void on_frame(void* ctx, uint32_t w, uint32_t h, const uint8_t* px, uint32_t stride) {
  (void)ctx, (void)w, (void)h, (void)px, (void)stride;
}

static void test_lan_ip(void) {
  char buf[64];
  CHECK(zvo_lan_ip(NULL, 64) == -1);
  CHECK(zvo_lan_ip(buf, 0) == -1);
  CHECK(zvo_lan_ip(buf, sizeof buf) == 0);
  size_t len = strlen(buf);
  CHECK(len >= 7 && len <= 15);
  /* capacity equal to the address length leaves no room for the NUL: refused, buffer untouched */
  char small[64];
  memset(small, 'x', sizeof small);
  CHECK(zvo_lan_ip(small, (uint32_t)len) == -1);
  CHECK(small[0] == 'x');
  CHECK(zvo_lan_ip(small, (uint32_t)len + 1) == 0);
  CHECK(strcmp(small, buf) == 0);
}

static void test_null_arguments(void) {
  char id[16], pwd[16];
  CHECK(zvo_share_start_server(NULL, 1280, "u", NULL, NULL, NULL, NULL, id, 16, pwd, 16) == -1);
  CHECK(zvo_share_start_server("ws://127.0.0.1:1", 1280, "u", NULL, NULL, NULL, NULL, NULL, 16, pwd,
                               16) == -1);
  CHECK(zvo_share_start_server("ws://127.0.0.1:1", 1280, "u", NULL, NULL, NULL, NULL, id, 16, NULL,
                               16) == -1);
  CHECK(zvo_share_send_event(NULL) == -1);
  CHECK(zvo_control_connect(NULL, 8900) == -1);
  CHECK(zvo_control_connect_server(NULL, "123456", NULL, NULL, 1) == -1);
  CHECK(zvo_control_connect_server("ws://127.0.0.1:1", NULL, NULL, NULL, 1) == -1);
  CHECK(zvo_control_send_event(NULL, NULL) == -1);
  CHECK(zvo_control_send_file(NULL, NULL) == -1);
}

static void test_without_session(void) {
  uint64_t a = 7, b = 9;
  char name[8] = "keep";
  CHECK(zvo_share_send_event("{\"t\":\"clip\",\"text\":\"x\"}") == -1);
  CHECK(zvo_share_file_progress(name, sizeof name, &a, &b) == 0);
  CHECK(a == 7 && b == 9 && strcmp(name, "keep") == 0);
  CHECK(zvo_share_file_progress(NULL, 0, NULL, NULL) == 0);
  CHECK(zvo_control_send_event(NULL, "{\"t\":\"kf\"}") == -1);
  CHECK(zvo_control_rtt_ms(NULL) == 0.0);
  CHECK(zvo_control_file_progress(&a, &b) == 0);
  CHECK(a == 7 && b == 9);
  CHECK(zvo_control_file_progress(NULL, NULL) == 0);
  /* the void functions are harmless without a session and leave none behind */
  zvo_control_set_frame_cb(NULL, on_frame, NULL);
  zvo_control_set_msg_cb(NULL, on_message, NULL);
  zvo_control_disconnect();
  zvo_share_stop();
  CHECK(zvo_share_wait_stopped(0) == 0); /* nothing was running */
  zvo_share_set_msg_cb(on_message, &passed);
  zvo_share_set_msg_cb(NULL, NULL);
  CHECK(zvo_control_is_open() == 0);
  CHECK(zvo_control_send_event(NULL, "{\"t\":\"kf\"}") == -1);
  CHECK(zvo_share_send_event("{\"t\":\"clip\",\"text\":\"x\"}") == -1);
}

/* The reason of the last failure, fetched the way a C caller does: ask for the size, then read. */
static void test_last_error(void) {
  char tiny[1];
  CHECK(zvo_lan_ip(tiny, sizeof tiny) == -1);
  int32_t need = zvo_last_error(NULL, 0);
  CHECK(need == (int32_t)strlen("缓冲区太小") + 1);
  char buf[64];
  memset(buf, 'x', sizeof buf);
  CHECK(zvo_last_error(buf, (uint32_t)need - 1) == need); /* short: size again, nothing written */
  CHECK(buf[0] == 'x');
  CHECK(zvo_last_error(buf, (uint32_t)need) == 0);
  CHECK(strcmp(buf, "缓冲区太小") == 0);

  CHECK(zvo_control_send_event(NULL, "{}") == -1);
  CHECK(zvo_last_error(buf, sizeof buf) == 0);
  CHECK(strcmp(buf, "未连接") == 0);
  CHECK(zvo_lan_ip(buf, sizeof buf) == 0); /* a success leaves the reason of the last failure */
  CHECK(zvo_last_error(buf, sizeof buf) == 0);
  CHECK(strcmp(buf, "未连接") == 0);
}

int main(void) {
  test_lan_ip();
  test_null_arguments();
  test_without_session();
  test_last_error();
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
