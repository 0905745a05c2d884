/* Test-only LD_PRELOAD shim for xdg-desktop-portal-wlr 0.7 on a compositor without GPU: xdpw
 * insists on a DMA-BUF format from wlr-screencopy before it starts a cast, and the software
 * renderer never offers one. Announcing the shared-memory format as a DMA-BUF format lets xdpw
 * start; with no GBM device it then offers PipeWire only shared memory, which is what is used. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client.h>

/* zwlr_screencopy_frame_v1 events, in protocol order. */
struct frame_listener {
  void (*buffer)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*flags)(void*, void*, uint32_t);
  void (*ready)(void*, void*, uint32_t, uint32_t, uint32_t);
  void (*failed)(void*, void*);
  void (*damage)(void*, void*, uint32_t, uint32_t, uint32_t, uint32_t);
  void (*linux_dmabuf)(void*, void*, uint32_t, uint32_t, uint32_t);
  void (*buffer_done)(void*, void*);
};
static const struct frame_listener* orig;
static struct frame_listener wrap;

static void on_buffer(void* d, void* f, uint32_t fmt, uint32_t w, uint32_t h, uint32_t stride) {
  orig->buffer(d, f, fmt, w, h, stride);
  /* wl_shm ARGB8888 (0) / XRGB8888 (1) -> the DRM fourcc of the same layout */
  orig->linux_dmabuf(d, f, fmt == 0 ? 0x34325241u : fmt == 1 ? 0x34325258u : fmt, w, h);
}

int wl_proxy_add_listener(struct wl_proxy* p, void (**impl)(void), void* data) {
  static int (*real)(struct wl_proxy*, void (**)(void), void*);
  if (!real)
    real = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT,
                                                                    "wl_proxy_add_listener");
  if (!strcmp(wl_proxy_get_class(p), "zwlr_screencopy_frame_v1")) {
    orig = (const struct frame_listener*)impl;
    wrap = *orig;
    wrap.buffer = on_buffer;
    return real(p, (void (**)(void)) & wrap, data);
  }
  return real(p, impl, data);
}
