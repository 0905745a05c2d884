/*
 * Injects pointer and keyboard input into a Wayland compositor through the virtual-pointer and
 * virtual-keyboard protocols. Opening connects, collects the compositor's globals in a Globals
 * record and hands both to a WlrInput, whose start() creates the two devices and uploads a keymap;
 * input may be sent only after that. Keys arrive as keysyms and are looked up in a table built
 * from that same keymap, then sent as evdev codes with the modifiers they need. What is held down
 * is recorded, so that closing can release it. The probe runs the same discovery but creates no
 * device.
 */
#include "platform/linux/wayland/wlr_input.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "input/keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace zarvo::platform::wayland {
namespace {

using input::KeyStroke;
using input::MouseButton;
using input::ScreenPoint;
using input::ScreenSize;

constexpr std::uint32_t kBtnLeft = 0x110, kBtnRight = 0x111, kBtnMiddle = 0x112;

// Protocol timestamps are 32-bit milliseconds with no fixed base, so the cut is harmless: the
// value wraps after about 49.7 days.
std::uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The listeners write here through a raw pointer, so the record must keep its address until the
// connection is closed.
struct Globals {
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager = nullptr;
  // The version bound, not the one advertised: 1 or 2, and 0 while there is no manager.
  std::uint32_t pointer_manager_version = 0;
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  int width = 0, height = 0;  // the output's current mode
};

void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t w, std::int32_t h,
             std::int32_t) {
  // An output may list several modes; only the current one counts. The event comes again when the
  // mode changes.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    auto* g = static_cast<Globals*>(data);
    g->width = w;
    g->height = h;
  }
}
void on_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t, const char*, const char*, std::int32_t) {}
void on_done(void*, wl_output*) {}
void on_scale(void*, wl_output*, std::int32_t) {}
// The two null entries are for events that exist from wl_output version 4 on. The output is bound
// at version 2 at most, so they cannot arrive; binding higher needs real handlers here.
const wl_output_listener kOutputListener = {on_geometry, on_mode, on_done,
                                            on_scale,    nullptr, nullptr};

void on_global(void* data, wl_registry* reg, std::uint32_t name, const char* iface,
               std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  const std::string_view i(iface);
  // The first seat and the first output announced are kept; later ones are ignored.
  if (i == wl_seat_interface.name && g->seat == nullptr) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  } else if (i == wl_output_interface.name && g->output == nullptr) {
    g->output = static_cast<wl_output*>(
        wl_registry_bind(reg, name, &wl_output_interface, std::min(version, 2u)));
    // Added right after the bind, before the compositor's answer with the mode can be dispatched.
    wl_output_add_listener(g->output, &kOutputListener, g);
  } else if (i == zwlr_virtual_pointer_manager_v1_interface.name) {
    g->pointer_manager_version = std::min(version, 2u);
    g->pointer_manager = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        reg, name, &zwlr_virtual_pointer_manager_v1_interface, g->pointer_manager_version));
  } else if (i == zwp_virtual_keyboard_manager_v1_interface.name) {
    g->keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

// Where a keysym sits in the keymap: xkb keycode 38 is evdev 30, for instance, and level 1 is the
// one reached with Shift or, on the keypad, Num Lock.
struct KeyPlace {
  std::uint32_t evdev = 0;  // xkb keycode - 8
  int level = 0;            // 0 or 1
};

class WlrInput final : public input::InputSink {
 public:
  WlrInput(wl_display* d, wl_registry* r, std::unique_ptr<Globals> g)
      : d_(d), reg_(r), g_(std::move(g)) {}

  // Also runs when start() failed or was never called, hence the null checks. Held keys and
  // buttons are released first, so none stays pressed in the session.
  ~WlrInput() override {
    if (keyboard_ != nullptr) {
      for (const auto& [sym, code] : held_keys_) {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
      }
      zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
      zwp_virtual_keyboard_v1_destroy(keyboard_);
    }
    if (pointer_ != nullptr) {
      for (std::uint32_t b : held_buttons_) {
        zwlr_virtual_pointer_v1_button(pointer_, now_ms(), b, WL_POINTER_BUTTON_STATE_RELEASED);
      }
      zwlr_virtual_pointer_v1_frame(pointer_);
      zwlr_virtual_pointer_v1_destroy(pointer_);
    }
    // This manager has no destroy request in its protocol, so just the client's proxy is freed.
    if (g_->keyboard_manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(g_->keyboard_manager));
    if (g_->pointer_manager) zwlr_virtual_pointer_manager_v1_destroy(g_->pointer_manager);
    if (g_->output) wl_output_destroy(g_->output);
    if (g_->seat) wl_seat_destroy(g_->seat);
    wl_registry_destroy(reg_);
    // Sends the releases above and waits until the compositor has handled them; disconnecting at
    // once could drop them.
    wl_display_roundtrip(d_);
    if (keymap_) xkb_keymap_unref(keymap_);
    wl_display_disconnect(d_);
  }

  Result<void> start() {
    // Tying the pointer to an output needs version 2 of the manager. With it, absolute positions
    // refer to that output, whose size is the one to() uses.
    if (g_->pointer_manager_version >= 2 && g_->output != nullptr) {
      pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
          g_->pointer_manager, g_->seat, g_->output);
    } else {
      pointer_ =
          zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_->pointer_manager, g_->seat);
    }
    keyboard_ =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g_->keyboard_manager, g_->seat);
    // The keyboard must have a keymap before its first key event; sending a key without one is a
    // protocol error.
    auto km = upload_keymap();
    if (!km) return km;
    // Requests have no direct result. A refusal arrives as a protocol error, which this round trip
    // brings to light.
    if (wl_display_roundtrip(d_) < 0) return Error("Wayland 合成器断开了连接（虚拟设备被拒绝）");
    return {};
  }

  ScreenSize screen_size() override {
    // The one place that reads events after start(): to() works with the size last received here.
    dispatch_pending();
    return {g_->width, g_->height};
  }

  void move(ScreenPoint p, bool) override {
    to(p);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_flush(d_);
  }

  void button(MouseButton b, bool down, ScreenPoint p) override {
    const std::uint32_t code = b == MouseButton::Left    ? kBtnLeft
                               : b == MouseButton::Right ? kBtnRight
                                                         : kBtnMiddle;
    // The move goes out in a frame of its own, so the pointer is already at p when the button
    // changes. A button that is neither left nor right counts as middle.
    to(p);
    zwlr_virtual_pointer_v1_frame(pointer_);
    zwlr_virtual_pointer_v1_button(
        pointer_, now_ms(), code,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    if (down) {
      held_buttons_.insert(code);
    } else {
      held_buttons_.erase(code);
    }
    wl_display_flush(d_);
  }

  void wheel(input::WheelAxis axis, std::int32_t value) override {
    const bool horizontal = axis == input::WheelAxis::Horizontal;
    // Each axis has its own accumulator; a value that yields no whole click sends nothing.
    const int clicks = (horizontal ? horizontal_ : vertical_).clicks(value);
    if (clicks == 0) return;
    // Positive wheel values scroll up / left; Wayland's axis values go down / right.
    const int steps = -clicks;
    const std::uint32_t wl_axis =
        horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL;
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Two clicks up give steps = -2: an axis value of -30 together with a discrete count of -2.
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, now_ms(), wl_axis,
                                          wl_fixed_from_int(steps * 15), steps);
    zwlr_virtual_pointer_v1_frame(pointer_);
    wl_display_flush(d_);
  }

  void key(const KeyStroke& k) override {
    // A key without a keysym, or with one our keymap lacks, is dropped on press and release alike.
    if (k.keysym == 0) return;
    const auto place = places_.find(k.keysym);
    if (place == places_.end()) return;
    const std::uint32_t code = place->second.evdev;
    const std::uint32_t own = modifier_bit(k.keysym);
    if (own != 0) {
      // A modifier key of the controller: it joins or leaves the state we hold.
      if (k.down) {
        held_mods_ |= own;
      } else {
        held_mods_ &= ~own;
      }
    }
    std::uint32_t depressed = held_mods_, locked = 0;
    // The flags replace the held modifiers for this one key, they do not add to them: with Shift
    // held and no flags set, depressed becomes 0. Modifier keys skip this, as they change the held
    // state themselves.
    if (k.set_flags && own == 0) {
      const input::Modifiers m = input::modifiers_from_flags(k.flags);
      depressed = (m.shift ? shift_ : 0) | (m.control ? ctrl_ : 0) | (m.alt ? alt_ : 0) |
                  (m.super ? super_ : 0);
      locked = (m.caps_lock ? caps_ : 0) | (m.num_lock ? num_ : 0);
    }
    // The symbol needs its second level: "A" adds Shift to the key of "a", while a keypad digit
    // needs Num Lock.
    if (place->second.level == 1) {
      if (input::keysym::is_keypad(k.keysym)) {
        locked |= num_;
      } else {
        depressed |= shift_;
      }
    }
    // For "A" with nothing held this sends Shift, the key, then an empty modifier state. When the
    // state already fits, the key goes out alone.
    const bool shaped = depressed != held_mods_ || locked != 0;
    if (shaped) zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, locked, 0);
    zwp_virtual_keyboard_v1_key(
        keyboard_, now_ms(), code,
        k.down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Puts back the state really held. After a modifier key it is also what announces the change,
    // since key events on a virtual keyboard leave the modifier state to this request.
    if (shaped || own != 0) zwp_virtual_keyboard_v1_modifiers(keyboard_, held_mods_, 0, 0, 0);
    if (k.down) {
      held_keys_[k.keysym] = code;
    } else {
      held_keys_.erase(k.keysym);
    }
    wl_display_flush(d_);
  }

 private:
  void to(ScreenPoint p) {
    // At least 1, because clamp needs an upper bound not below 0. At a width of 1920, x = 2000
    // becomes 1919 of 1920.
    const int w = std::max(g_->width, 1), h = std::max(g_->height, 1);
    const auto x = static_cast<std::uint32_t>(std::clamp(p.x, 0, w - 1));
    const auto y = static_cast<std::uint32_t>(std::clamp(p.y, 0, h - 1));
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now_ms(), x, y, static_cast<std::uint32_t>(w),
                                            static_cast<std::uint32_t>(h));
  }

  // Reads what the compositor sent meanwhile (an output mode change) without blocking.
  void dispatch_pending() {
    while (wl_display_prepare_read(d_) != 0) wl_display_dispatch_pending(d_);
    wl_display_flush(d_);
    pollfd pfd{wl_display_get_fd(d_), POLLIN, 0};
    // The timeout of 0 keeps this from waiting. A prepared read has to end in either a read or a
    // cancel.
    if (poll(&pfd, 1, 0) > 0) {
      wl_display_read_events(d_);
    } else {
      wl_display_cancel_read(d_);
    }
    wl_display_dispatch_pending(d_);
  }

  // Returns 0 for an ordinary key. Caps Lock and Num Lock are not covered: their state comes with
  // the flags of a key.
  std::uint32_t modifier_bit(std::uint32_t sym) const {
    namespace ks = input::keysym;
    if (sym == ks::kShiftL || sym == ks::kShiftR) return shift_;
    if (sym == ks::kControlL || sym == ks::kControlR) return ctrl_;
    if (sym == ks::kAltL || sym == ks::kAltR) return alt_;
    if (sym == ks::kSuperL || sym == ks::kSuperR) return super_;
    return 0;
  }

  // Needs keyboard_ to exist. The table and the modifier masks come from the very keymap the
  // compositor receives, so codes and bits mean the same on both sides.
  Result<void> upload_keymap() {
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (ctx == nullptr) return Error("xkbcommon 无法创建上下文");
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(ctx);
    if (keymap_ == nullptr) return Error("xkbcommon 无法编译美式键盘布局（xkb-data 缺失？）");
    // Turns a modifier's index into its mask, so index 2 gives 4. A modifier the keymap lacks
    // gives 0 and adds nothing when combined.
    auto bit = [&](const char* name) -> std::uint32_t {
      const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap_, name);
      return i == XKB_MOD_INVALID ? 0 : 1u << i;
    };
    shift_ = bit(XKB_MOD_NAME_SHIFT);
    ctrl_ = bit(XKB_MOD_NAME_CTRL);
    alt_ = bit(XKB_MOD_NAME_ALT);
    super_ = bit(XKB_MOD_NAME_LOGO);
    caps_ = bit(XKB_MOD_NAME_CAPS);
    num_ = bit(XKB_MOD_NAME_NUM);
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_);
         ++kc) {
      // Below 8 the subtraction of 8 would wrap around.
      if (kc < 8) continue;
      for (int level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, level, &syms);
        // Keeps the first place found, so the lowest keycode wins in this pass.
        for (int i = 0; i < n; ++i) places_.try_emplace(syms[i], KeyPlace{kc - 8, level});
      }
    }
    // Level one first: a symbol on both levels of different keys takes the plain one.
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap_); kc <= xkb_keymap_max_keycode(keymap_);
         ++kc) {
      if (kc < 8) continue;
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(keymap_, kc, 0, 0, &syms);
      // Overwrites, unlike the pass above: a symbol found with Shift on one key and plain on
      // another ends up plain. Among several plain places the highest keycode wins.
      for (int i = 0; i < n; ++i) places_[syms[i]] = KeyPlace{kc - 8, 0};
    }
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (text == nullptr) return Error("xkbcommon 无法导出键盘布局");
    // The terminating zero is part of the keymap's size, both in the file and in the request.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("zarvo-keymap", MFD_CLOEXEC);
    // A short write counts as failure, since the compositor would get a truncated keymap.
    bool written = fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!written) {
      if (fd >= 0) ::close(fd);
      return Error("无法为键盘布局创建共享内存");
    }
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed right
    // after.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    ::close(fd);
    return {};
  }

  wl_display* d_;
  wl_registry* reg_;
  // The listeners' data pointer refers to this record, so it lives on the heap and goes after the
  // connection.
  std::unique_ptr<Globals> g_;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  std::map<std::uint32_t, KeyPlace> places_;  // keysym -> where it is in our keymap
  // Modifier masks in our keymap, filled by upload_keymap().
  std::uint32_t shift_ = 0, ctrl_ = 0, alt_ = 0, super_ = 0, caps_ = 0, num_ = 0;
  std::uint32_t held_mods_ = 0;                       // modifier keys the controller holds
  std::map<std::uint32_t, std::uint32_t> held_keys_;  // keysym -> evdev code held by us
  std::set<std::uint32_t> held_buttons_;
  input::WheelAccumulator vertical_, horizontal_;
};

}  // namespace

Result<void> probe_wlr_input(const char* display_name) {
  wl_display* d = wl_display_connect(display_name);
  if (d == nullptr) {
    const char* name = display_name ? display_name : std::getenv("WAYLAND_DISPLAY");
    return Error(fmt::format("无法连接 Wayland 合成器 \"{}\"", name ? name : ""));
  }
  Globals g;
  wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kRegistryListener, &g);
  // One round trip is enough, as only the presence of the globals matters here and not the
  // output's mode.
  wl_display_roundtrip(d);
  const bool offered = g.seat && g.pointer_manager && g.keyboard_manager;
  if (g.keyboard_manager) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(g.keyboard_manager));
  if (g.pointer_manager) zwlr_virtual_pointer_manager_v1_destroy(g.pointer_manager);
  if (g.output) wl_output_destroy(g.output);
  if (g.seat) wl_seat_destroy(g.seat);
  wl_registry_destroy(reg);
  wl_display_disconnect(d);
  if (!offered) return Error("Wayland 合成器没有虚拟输入设备接口（不是 wlroots 桌面）");
  return {};
}

Result<std::unique_ptr<input::InputSink>> open_wlr_input(const char* display_name) {
  wl_display* d = wl_display_connect(display_name);
  if (d == nullptr) {
    const char* name = display_name ? display_name : std::getenv("WAYLAND_DISPLAY");
    return Error(fmt::format("无法连接 Wayland 合成器 \"{}\"", name ? name : ""));
  }
  auto g = std::make_unique<Globals>();
  wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &kRegistryListener, g.get());
  // Globals, then the output's mode.
  wl_display_roundtrip(d);
  // The output is bound during the first round trip, so its mode can arrive only in this one.
  wl_display_roundtrip(d);
  std::string missing;
  if (g->seat == nullptr) missing += " wl_seat";
  if (g->pointer_manager == nullptr) missing += " zwlr_virtual_pointer_manager_v1";
  if (g->keyboard_manager == nullptr) missing += " zwp_virtual_keyboard_manager_v1";
  // Taken before g is moved into the sink; the size is still checked below.
  Globals* globals = g.get();
  // Built before the checks, so each error return below closes the connection through the
  // destructor.
  auto sink = std::make_unique<WlrInput>(d, reg, std::move(g));  // owns the connection now
  if (!missing.empty()) {
    return Error("Wayland 合成器没有虚拟输入设备接口（lacks" + missing + "）");
  }
  // Also catches a compositor without any output: the size then stays 0 by 0, and positions could
  // not be scaled.
  if (globals->width <= 0 || globals->height <= 0) {
    return Error("Wayland 合成器没有报告输出的大小（no wl_output mode）");
  }
  if (auto started = sink->start(); !started) return started.error();
  return std::unique_ptr<input::InputSink>(std::move(sink));
}

}  // namespace zarvo::platform::wayland
