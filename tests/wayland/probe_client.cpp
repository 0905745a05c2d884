// A small Wayland client for the tests: a full-screen window showing a known picture (four
// quadrants: red, green, blue, white, over the whole window), redrawn ten times a second so the
// compositor keeps sending frames, and a record of every pointer and keyboard event it gets,
// one line each on standard output:
//   size W H            the window's size (after each configure)
//   enter X Y           pointer entered at surface position X, Y
//   motion X Y          pointer moved to X, Y (surface pixels, rounded)
//   button CODE STATE   evdev code, 1 pressed / 0 released
//   axis AXIS STEPS     discrete wheel steps (AXIS 0 vertical, 1 horizontal)
//   key NAME STATE MODS keysym name, 1 / 0, and the modifiers in effect (shift,ctrl,alt,super)
// Exits when stdin closes or after the number of seconds given as its argument (default 60).
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

// Binds the compositor's globals, opens a full-screen toplevel and then runs one poll loop until
// time or input ends. One App in main is handed to the listeners that need state, so the callbacks
// share it without locks: they run on main's thread, inside the dispatch calls. A configure stores
// the size, acknowledges it and draws; the loop draws again on a timer, reusing the buffer while
// the size stays the same. Input takes the other direction, from seat capabilities to pointer and
// keyboard objects, whose handlers turn events into lines through out().
struct App {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  // Both stay 0 until the first toplevel configure; redraw() draws nothing while either is 0.
  int width = 0, height = 0;
  bool configured = false;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  wl_buffer* buffer = nullptr;
  // The size `buffer` was made for. redraw() compares it with width and height to decide whether a
  // new buffer is due.
  int buffer_w = 0, buffer_h = 0;
};

// Flushes after each line: stdout into a pipe is block-buffered, so a reader waiting for an event
// would otherwise not see it in time.
void out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Fills an anonymous shared file with the picture and wraps it as a wl_buffer, which the caller
// owns. At 640x480 the stride is 2560 bytes and the size 1228800. If the file can't be created or
// sized, the whole process exits with 3.
wl_buffer* make_buffer(App& a, int w, int h) {
  const int stride = w * 4, size = stride * h;
  const int fd = memfd_create("probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) std::exit(3);
  auto* px =
      static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Integer halves: with an odd width of 5 the left part is columns 0-1 and the right part
      // 2-4.
      const bool right = x >= w / 2, bottom = y >= h / 2;
      std::uint32_t c =
          !bottom ? (!right ? 0xffff0000u : 0xff00ff00u) : (!right ? 0xff0000ffu : 0xffffffffu);
      px[y * w + x] = c;  // XRGB8888: 0xAARRGGBB
    }
  }
  munmap(px, size);
  wl_shm_pool* pool = wl_shm_create_pool(a.shm, fd, size);
  wl_buffer* b = wl_shm_pool_create_buffer(pool, 0, w, h, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive on the compositor's side, so the pool, the local
  // mapping and the descriptor can all go before the buffer is used.
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

void redraw(App& a) {
  // xdg-shell forbids attaching a buffer before the first configure has been acknowledged, and the
  // loop's timer may come round earlier than that.
  if (!a.configured || a.width <= 0 || a.height <= 0) return;
  if (a.buffer == nullptr || a.buffer_w != a.width || a.buffer_h != a.height) {
    if (a.buffer) wl_buffer_destroy(a.buffer);
    a.buffer = make_buffer(a, a.width, a.height);
    a.buffer_w = a.width;
    a.buffer_h = a.height;
  }
  wl_surface_attach(a.surface, a.buffer, 0, 0);
  // Marks the whole surface as changed although the pixels are the same; without damage the
  // compositor would have no reason to produce a new frame.
  wl_surface_damage(a.surface, 0, 0, a.width, a.height);
  wl_surface_commit(a.surface);
}

// xdg-shell
void wm_ping(void*, xdg_wm_base* wm, std::uint32_t serial) { xdg_wm_base_pong(wm, serial); }
const xdg_wm_base_listener kWm = {wm_ping};
// Ends a configure sequence: top_configure has already stored the size that came with it. The ack
// must precede the commit made by redraw(), so that the commit counts as the answer to this
// configure.
void surface_configure(void* data, xdg_surface* s, std::uint32_t serial) {
  auto& a = *static_cast<App*>(data);
  xdg_surface_ack_configure(s, serial);
  a.configured = true;
  out("size " + std::to_string(a.width) + " " + std::to_string(a.height));
  redraw(a);
}
const xdg_surface_listener kSurface = {surface_configure};
void top_configure(void* data, xdg_toplevel*, std::int32_t w, std::int32_t h, wl_array*) {
  auto& a = *static_cast<App*>(data);
  // A size of 0 by 0 leaves the choice to the client: the size in use is kept, or 640x480 taken if
  // there is none yet.
  if (w > 0 && h > 0) {
    a.width = w;
    a.height = h;
  } else if (a.width == 0) {
    a.width = 640;
    a.height = 480;
  }
}
void top_close(void*, xdg_toplevel*) {}
// The null entries belong to events added in later versions of xdg_wm_base; global() binds version
// 1, so they don't arrive.
const xdg_toplevel_listener kToplevel = {top_configure, top_close, nullptr, nullptr};

// pointer
std::string pos(wl_fixed_t x, wl_fixed_t y) {
  return std::to_string(static_cast<int>(std::lround(wl_fixed_to_double(x)))) + " " +
         std::to_string(static_cast<int>(std::lround(wl_fixed_to_double(y))));
}
// Positions are 24.8 fixed point, rounded by pos() to whole pixels: 12.5 becomes 13.
void p_enter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  out("enter " + pos(x, y));
}
void p_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void p_motion(void*, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  out("motion " + pos(x, y));
}
void p_button(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t b, std::uint32_t s) {
  out("button " + std::to_string(b) + " " + std::to_string(s));
}
// Ignored, since p_discrete reports the wheel in whole steps. The empty handlers must still exist:
// libwayland aborts when an event meets a null listener entry.
void p_axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
void p_frame(void*, wl_pointer*) {}
void p_source(void*, wl_pointer*, std::uint32_t) {}
void p_stop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void p_discrete(void*, wl_pointer*, std::uint32_t axis, std::int32_t steps) {
  out("axis " + std::to_string(axis) + " " + std::to_string(steps));
}
// The null last entry is for the high-resolution wheel event of version 8, which replaces the
// discrete one. The limit of 7 in global() keeps p_discrete in use.
const wl_pointer_listener kPointer = {p_enter, p_leave,  p_motion, p_button,   p_axis,
                                      p_frame, p_source, p_stop,   p_discrete, nullptr};

// keyboard
void k_keymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  auto& a = *static_cast<App*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  // From seat version 7 on the keymap must be mapped privately; a shared mapping may fail.
  char* map = static_cast<char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_string(a.xkb, map, XKB_KEYMAP_FORMAT_TEXT_V1,
                                              XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (!km) return;
  if (a.state) xkb_state_unref(a.state);
  if (a.keymap) xkb_keymap_unref(a.keymap);
  a.keymap = km;
  a.state = xkb_state_new(km);
}
void k_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void k_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
// Builds the last field of a key line, in fixed order, e.g. "shift,ctrl", or "-" when nothing is
// held, so the field is never empty. Needs a non-null a.state, which k_key checks first.
std::string mods(App& a) {
  std::string m;
  auto on = [&](const char* name, const char* label) {
    // The result is -1 for a modifier the keymap doesn't have, hence the test for > 0 and not just
    // non-zero.
    if (xkb_state_mod_name_is_active(a.state, name, XKB_STATE_MODS_EFFECTIVE) > 0) {
      m += m.empty() ? "" : ",";
      m += label;
    }
  };
  on(XKB_MOD_NAME_SHIFT, "shift");
  on(XKB_MOD_NAME_CTRL, "ctrl");
  on(XKB_MOD_NAME_ALT, "alt");
  on(XKB_MOD_NAME_LOGO, "super");
  return m.empty() ? "-" : m;
}
void k_key(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
           std::uint32_t st) {
  auto& a = *static_cast<App*>(data);
  if (!a.state) return;
  // XKB keycodes are evdev codes plus 8: the A key, evdev 30, is looked up as 38.
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(a.state, key + 8);
  char name[64];
  xkb_keysym_get_name(sym, name, sizeof name);
  out(std::string("key ") + name + " " + std::to_string(st) + " " + mods(a));
}
void k_mods(void* data, wl_keyboard*, std::uint32_t, std::uint32_t dep, std::uint32_t lat,
            std::uint32_t lock, std::uint32_t group) {
  auto& a = *static_cast<App*>(data);
  // The only place the modifier state changes; k_key just reads it. A key line therefore shows the
  // modifiers of the last modifiers event. The group goes in as the locked layout.
  if (a.state) xkb_state_update_mask(a.state, dep, lat, lock, 0, 0, group);
}
void k_repeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboard = {k_keymap, k_enter, k_leave, k_key, k_mods, k_repeat};

// May be called again whenever devices come or go. The null checks keep one object per capability,
// and clearing the pointer after a release lets a returning device get a new one.
void seat_caps(void* data, wl_seat* seat, std::uint32_t caps) {
  auto& a = *static_cast<App*>(data);
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !a.pointer) {
    a.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(a.pointer, &kPointer, &a);
  } else if (!(caps & WL_SEAT_CAPABILITY_POINTER) && a.pointer) {
    wl_pointer_release(a.pointer);
    a.pointer = nullptr;
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !a.keyboard) {
    a.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(a.keyboard, &kKeyboard, &a);
  } else if (!(caps & WL_SEAT_CAPABILITY_KEYBOARD) && a.keyboard) {
    wl_keyboard_release(a.keyboard);
    a.keyboard = nullptr;
  }
}
void seat_name(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {seat_caps, seat_name};

void global(void* data, wl_registry* r, std::uint32_t name, const char* iface, std::uint32_t v) {
  auto& a = *static_cast<App*>(data);
  const std::string i = iface;
  if (i == wl_compositor_interface.name) {
    a.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(r, name, &wl_compositor_interface, 4));
  } else if (i == wl_shm_interface.name) {
    a.shm = static_cast<wl_shm*>(wl_registry_bind(r, name, &wl_shm_interface, 1));
  } else if (i == xdg_wm_base_interface.name) {
    a.wm = static_cast<xdg_wm_base*>(wl_registry_bind(r, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(a.wm, &kWm, &a);
  } else if (i == wl_seat_interface.name && !a.seat) {
    // Takes the first seat only, at the lower of its version and 7: an offer of 9 is bound as 7,
    // an offer of 5 as 5.
    a.seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, v < 7 ? v : 7));
    wl_seat_add_listener(a.seat, &kSeat, &a);
  }
}
void global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, global_remove};

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that isn't a number, and the loop then ends before its first pass.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  wl_display* d = wl_display_connect(nullptr);
  if (!d) {
    std::fprintf(stderr, "probe_client: no Wayland display\n");
    return 2;
  }
  App a;
  wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kRegistry, &a);
  // Waits until the registry's initial globals have been through global(); the check below depends
  // on it.
  wl_display_roundtrip(d);
  if (!a.compositor || !a.shm || !a.wm) {
    std::fprintf(stderr, "probe_client: compositor lacks wl_compositor/wl_shm/xdg_wm_base\n");
    return 2;
  }
  a.surface = wl_compositor_create_surface(a.compositor);
  a.xsurface = xdg_wm_base_get_xdg_surface(a.wm, a.surface);
  xdg_surface_add_listener(a.xsurface, &kSurface, &a);
  a.toplevel = xdg_surface_get_toplevel(a.xsurface);
  xdg_toplevel_add_listener(a.toplevel, &kToplevel, &a);
  xdg_toplevel_set_title(a.toplevel, "zarvo probe");
  xdg_toplevel_set_fullscreen(a.toplevel, nullptr);
  // A commit without a buffer asks for the first configure, from which the first draw follows.
  wl_surface_commit(a.surface);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto next_draw = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < end) {
    // Requests are only queued until flushed; sleeping in poll() with them unsent could leave the
    // compositor with nothing to answer.
    wl_display_flush(d);
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {0, POLLIN, 0}};
    // The 20 ms limit lets the loop reach its redraw and end-time checks when no events come.
    if (poll(fds, 2, 20) < 0) break;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[64];
      // Input is read and thrown away; only end of file or an error ends the loop.
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_dispatch(d) < 0) break;
    } else {
      wl_display_dispatch_pending(d);
    }
    if (std::chrono::steady_clock::now() >= next_draw) {
      redraw(a);
      // Steps from the planned time, not from now, so small delays don't add up and lower the
      // rate.
      next_draw += std::chrono::milliseconds(100);
    }
  }
  wl_display_disconnect(d);
  return 0;
}
