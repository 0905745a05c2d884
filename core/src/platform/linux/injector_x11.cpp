#include "platform/linux/injector_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "input/keymap.h"
#include "platform/linux/x11_monitor.h"

namespace zarvo::platform {
namespace {

using input::KeyStroke;
using input::MouseButton;
using input::ScreenPoint;
using input::ScreenSize;
using input::WheelAxis;

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct ModMapFree {
  void operator()(XModifierKeymap* m) const { XFreeModifiermap(m); }
};
using ModMapPtr = std::unique_ptr<XModifierKeymap, ModMapFree>;

struct XFreer {
  void operator()(void* p) const { XFree(p); }
};

unsigned button_number(MouseButton b) {
  switch (b) {
    case MouseButton::Left:
      return 1;
    case MouseButton::Middle:
      return 2;
    case MouseButton::Right:
      return 3;
  }
  return 1;
}

// The modifiers we can impose, in the order they are applied: locks first, so a tapped lock key
// never sees a modifier we pressed (and they are undone last).
enum ModId { kLock, kNumLock, kShift, kControl, kAlt, kSuper, kModCount };

struct ModKeys {
  unsigned mask = 0;          // its bit in the core state, 0 when the keyboard has none
  KeyCode press = 0;          // the key we press (or tap, for a lock) to turn it on
  std::vector<KeyCode> keys;  // every key bound to that modifier
  bool lock = false;          // a lock: toggled by tapping, not held
};

class X11InputSink final : public input::InputSink {
 public:
  explicit X11InputSink(DisplayPtr dpy) : dpy_(std::move(dpy)) {
    Display* d = dpy_.get();
    screen_ = DefaultScreen(d);
    root_ = RootWindow(d, screen_);
    XSetIOErrorExitHandler(d, &X11InputSink::on_io_error, this);
    // Our events must get through even while another client grabs the server.
    XTestGrabControl(d, True);
    XWindowAttributes attrs{};
    XGetWindowAttributes(d, root_, &attrs);
    root_size_ = {attrs.width, attrs.height};
    // ConfigureNotify of the root window tells us of screen size and monitor changes.
    XSelectInput(d, root_, StructureNotifyMask);
    monitors_.emplace(XGetXCBConnection(d), root_);
    look_up_monitor();
    XDisplayKeycodes(d, &min_code_, &max_code_);
    load_keymap();
    for (int kc = max_code_; kc >= min_code_; --kc) {
      if (key_is_empty(static_cast<KeyCode>(kc))) spare_pool_.push_back(static_cast<KeyCode>(kc));
    }
  }

  ~X11InputSink() override {
    if (dead_) return;
    Display* d = dpy_.get();
    for (const auto& [ks, code] : held_keys_) XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (unsigned b : held_buttons_) XTestFakeButtonEvent(d, b, False, CurrentTime);
    for (const auto& [code, use] : spare_use_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(d, code, 1, &none, 1);
    }
    XSync(d, False);
  }

  ScreenSize screen_size() override {
    pump();
    if (!dead_ &&
        (monitor_stale_ || std::chrono::steady_clock::now() - looked_up_ >= kMonitorRecheck)) {
      look_up_monitor();
    }
    return {layout_.primary.width, layout_.primary.height};
  }

  void move(ScreenPoint p, bool /*dragging: the server knows the held buttons*/) override {
    pump();
    if (dead_) return;
    ScreenPoint r = xtest_point(p);
    XTestFakeMotionEvent(dpy_.get(), screen_, r.x, r.y, CurrentTime);
    XFlush(dpy_.get());
  }

  void button(MouseButton b, bool down, ScreenPoint p) override {
    pump();
    if (dead_) return;
    unsigned n = button_number(b);
    ScreenPoint r = xtest_point(p);
    XTestFakeMotionEvent(dpy_.get(), screen_, r.x, r.y, CurrentTime);
    XTestFakeButtonEvent(dpy_.get(), n, down ? True : False, CurrentTime);
    if (down) {
      held_buttons_.insert(n);
    } else {
      held_buttons_.erase(n);
    }
    XFlush(dpy_.get());
  }

  void wheel(WheelAxis axis, std::int32_t value) override {
    pump();
    if (dead_) return;
    bool vertical = axis == WheelAxis::Vertical;
    int clicks = (vertical ? vertical_ : horizontal_).clicks(value);
    if (clicks == 0) return;
    unsigned n = vertical ? (clicks > 0 ? 4 : 5) : (clicks > 0 ? 6 : 7);
    for (int i = 0; i < std::abs(clicks); ++i) {
      XTestFakeButtonEvent(dpy_.get(), n, True, CurrentTime);
      XTestFakeButtonEvent(dpy_.get(), n, False, CurrentTime);
    }
    XFlush(dpy_.get());
  }

  void key(const KeyStroke& k) override {
    pump();
    if (dead_ || k.keysym == 0) return;
    KeySym ks = k.keysym;
    std::optional<std::pair<KeyCode, int>> found;  // keycode and level (0 or 1)
    if (auto held = held_keys_.find(ks); held != held_keys_.end()) {
      found = {held->second, level_of(held->second, ks)};
    } else {
      found = find_key(ks);
      if (!found && k.down) found = bind_spare(ks);
    }
    if (!found) return;
    auto [code, level] = *found;

    std::array<std::optional<bool>, kModCount> want{};
    if (k.set_flags) {
      auto m = input::modifiers_from_flags(k.flags);
      want[kShift] = m.shift;
      want[kControl] = m.control;
      want[kAlt] = m.alt;
      want[kSuper] = m.super;
      want[kLock] = m.caps_lock;
      want[kNumLock] = m.num_lock;
    }
    // The locks only matter to some keys; leave them alone for the rest rather than flash them.
    // Caps Lock acts on keys with a case, Num Lock on the keypad.
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(ks, &lower, &upper);
    if (lower == upper) want[kLock].reset();
    if (!input::keysym::is_keypad(ks)) want[kNumLock].reset();
    // A symbol on the second level needs that level: Num Lock for keypad keys, else Shift.
    if (level == 1) want[input::keysym::is_keypad(ks) ? kNumLock : kShift] = true;

    Display* d = dpy_.get();
    auto applied = impose(want, code);
    XTestFakeKeyEvent(d, code, k.down ? True : False, CurrentTime);
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
      XTestFakeKeyEvent(d, it->first, it->second ? False : True, CurrentTime);
    }
    if (k.down) {
      held_keys_[ks] = code;
    } else {
      held_keys_.erase(ks);
    }
    if (auto s = spare_use_.find(code); s != spare_use_.end()) s->second.last_used = ++tick_;
    XFlush(d);
  }

 private:
  struct SpareUse {
    KeySym keysym = NoSymbol;
    std::uint64_t last_used = 0;
  };

  static void on_io_error(Display*, void* self) {
    // The X server went away. Xlib's default process-wide handler ends the process before this
    // runs; where the process installs one that returns, we stop posting instead.
    static_cast<X11InputSink*>(self)->dead_ = true;
  }

  // A point on the monitor (0..size) as XTest's position for it: offset by the monitor's origin
  // and kept on it, so that the far edge (x = width) does not reach into the next monitor; XTest
  // counts from where our screen starts on the root (not the origin under Xinerama).
  ScreenPoint xtest_point(ScreenPoint p) const {
    const x11::Rect& m = layout_.primary;
    return {m.x - layout_.screen_x + std::clamp(p.x, 0, std::max(m.width - 1, 0)),
            m.y - layout_.screen_y + std::clamp(p.y, 0, std::max(m.height - 1, 0))};
  }

  void look_up_monitor() {
    layout_ = monitors_->layout(root_size_.width, root_size_.height);
    looked_up_ = std::chrono::steady_clock::now();
    monitor_stale_ = false;
  }

  // Handles what the server told us: size changes and keyboard mapping changes.
  void pump() {
    Display* d = dpy_.get();
    while (!dead_ && XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ConfigureNotify && ev.xconfigure.window == root_) {
        if (ev.xconfigure.width > 0 && ev.xconfigure.height > 0) {
          root_size_ = {ev.xconfigure.width, ev.xconfigure.height};
          monitor_stale_ = true;
        }
      } else if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard || ev.xmapping.request == MappingModifier) {
          load_keymap();
        }
      }
    }
  }

  void load_keymap() {
    Display* d = dpy_.get();
    int count = max_code_ - min_code_ + 1;
    int per = 0;
    std::unique_ptr<KeySym, XFreer> syms(
        XGetKeyboardMapping(d, static_cast<KeyCode>(min_code_), count, &per));
    keymap_.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(std::max(per, 0)),
                   NoSymbol);
    if (syms && per > 0) std::copy_n(syms.get(), keymap_.size(), keymap_.begin());
    per_code_ = syms ? per : 0;
    load_modifiers();
  }

  KeySym sym_at(KeyCode code, int index) const {
    if (code < min_code_ || code > max_code_ || index >= per_code_) return NoSymbol;
    return keymap_[static_cast<std::size_t>(code - min_code_) * per_code_ + index];
  }

  bool key_is_empty(KeyCode code) const {
    for (int i = 0; i < per_code_; ++i) {
      if (sym_at(code, i) != NoSymbol) return false;
    }
    return true;
  }

  int level_of(KeyCode code, KeySym ks) const { return sym_at(code, 0) == ks ? 0 : 1; }

  // The keycode carrying ks on its first level, else on its second.
  std::optional<std::pair<KeyCode, int>> find_key(KeySym ks) const {
    for (int level = 0; level < std::min(per_code_, 2); ++level) {
      for (int kc = min_code_; kc <= max_code_; ++kc) {
        if (sym_at(static_cast<KeyCode>(kc), level) == ks) {
          return std::pair{static_cast<KeyCode>(kc), level};
        }
      }
    }
    return std::nullopt;
  }

  // Binds ks to a spare keycode: a free one, else the least recently used one not held now.
  std::optional<std::pair<KeyCode, int>> bind_spare(KeySym ks) {
    std::optional<KeyCode> pick;
    std::uint64_t oldest = UINT64_MAX;
    for (KeyCode kc : spare_pool_) {
      auto use = spare_use_.find(kc);
      if (use == spare_use_.end()) {
        if (!key_is_empty(kc)) continue;  // someone else has bound it since
        pick = kc;
        break;
      }
      bool held = std::any_of(held_keys_.begin(), held_keys_.end(),
                              [kc](const auto& h) { return h.second == kc; });
      if (!held && use->second.last_used < oldest) {
        oldest = use->second.last_used;
        pick = kc;
      }
    }
    if (!pick) return std::nullopt;
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(ks, &lower, &upper);
    std::array<KeySym, 2> syms{ks, ks == lower ? upper : ks};
    Display* d = dpy_.get();
    XChangeKeyboardMapping(d, *pick, static_cast<int>(syms.size()), syms.data(), 1);
    XSync(d, False);
    // Our cache follows at once; the MappingNotify that comes later reloads the same content.
    for (int i = 0; i < per_code_; ++i) {
      keymap_[static_cast<std::size_t>(*pick - min_code_) * per_code_ + i] =
          i < static_cast<int>(syms.size()) ? syms[static_cast<std::size_t>(i)] : NoSymbol;
    }
    spare_use_[*pick] = {ks, ++tick_};
    return std::pair{*pick, 0};
  }

  void load_modifiers() {
    mods_ = {};
    ModMapPtr mm(XGetModifierMapping(dpy_.get()));
    if (!mm) return;
    auto keys_of = [&](int index) {
      std::vector<KeyCode> out;
      for (int i = 0; i < mm->max_keypermod; ++i) {
        KeyCode kc = mm->modifiermap[index * mm->max_keypermod + i];
        if (kc != 0) out.push_back(kc);
      }
      return out;
    };
    auto has_sym = [&](const std::vector<KeyCode>& keys, KeySym a, KeySym b) {
      return std::any_of(keys.begin(), keys.end(), [&](KeyCode kc) {
        KeySym s = sym_at(kc, 0);
        return s == a || s == b;
      });
    };
    // Preferred key to press: the one whose symbol is `pref`, else the first bound key.
    auto fill = [&](ModId id, int index, KeySym pref, bool lock) {
      ModKeys m;
      m.keys = keys_of(index);
      if (m.keys.empty()) return;
      m.mask = 1u << index;
      m.lock = lock;
      m.press = m.keys.front();
      for (KeyCode kc : m.keys) {
        if (sym_at(kc, 0) == pref) {
          m.press = kc;
          break;
        }
      }
      mods_[id] = std::move(m);
    };
    namespace sym = input::keysym;
    fill(kShift, ShiftMapIndex, sym::kShiftL, false);
    fill(kControl, ControlMapIndex, sym::kControlL, false);
    if (has_sym(keys_of(LockMapIndex), sym::kCapsLock, sym::kCapsLock)) {
      fill(kLock, LockMapIndex, sym::kCapsLock, true);
    }
    // Alt, Super and Num Lock live on whichever of Mod1..Mod5 carries their keys.
    for (int index = Mod1MapIndex; index <= Mod5MapIndex; ++index) {
      auto keys = keys_of(index);
      if (!mods_[kAlt].mask &&
          (has_sym(keys, sym::kAltL, sym::kAltR) || has_sym(keys, sym::kMetaL, sym::kMetaR))) {
        fill(kAlt, index, sym::kAltL, false);
      } else if (!mods_[kSuper].mask && has_sym(keys, sym::kSuperL, sym::kSuperR)) {
        fill(kSuper, index, sym::kSuperL, false);
      } else if (!mods_[kNumLock].mask && has_sym(keys, sym::kNumLock, sym::kNumLock)) {
        fill(kNumLock, index, sym::kNumLock, true);
      }
    }
  }

  // Brings each modifier named in `want` to the wanted state; returns the key events posted, in
  // order (keycode, pressed), for the caller to undo in reverse.
  std::vector<std::pair<KeyCode, bool>> impose(
      const std::array<std::optional<bool>, kModCount>& want, KeyCode posted) {
    std::vector<std::pair<KeyCode, bool>> applied;
    if (std::none_of(want.begin(), want.end(), [](const auto& w) { return w.has_value(); })) {
      return applied;
    }
    Display* d = dpy_.get();
    Window root_ret = 0, child_ret = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned state = 0;
    XQueryPointer(d, root_, &root_ret, &child_ret, &rx, &ry, &wx, &wy, &state);
    std::array<char, 32> down{};
    XQueryKeymap(d, down.data());
    auto is_down = [&](KeyCode kc) { return (down[kc / 8] >> (kc % 8)) & 1; };
    auto post = [&](KeyCode kc, bool press) {
      XTestFakeKeyEvent(d, kc, press ? True : False, CurrentTime);
      applied.emplace_back(kc, press);
    };
    for (int id = 0; id < kModCount; ++id) {
      const ModKeys& m = mods_[static_cast<std::size_t>(id)];
      if (!want[static_cast<std::size_t>(id)] || m.mask == 0) continue;
      // A modifier key posted itself sets or clears its own modifier.
      if (std::find(m.keys.begin(), m.keys.end(), posted) != m.keys.end()) continue;
      bool active = (state & m.mask) != 0;
      if (active == *want[static_cast<std::size_t>(id)]) continue;
      if (m.lock) {
        post(m.press, true);
        post(m.press, false);
      } else if (!active) {
        post(m.press, true);
      } else {
        for (KeyCode kc : m.keys) {
          if (is_down(kc)) post(kc, false);
        }
      }
    }
    return applied;
  }

  // Xvfb announces a change of monitors with ConfigureNotify of the root, as it does a resize; a
  // server that only sends RandR's own events (which we do not select) is covered by reading the
  // monitor again at this interval while input arrives.
  static constexpr std::chrono::milliseconds kMonitorRecheck{500};

  DisplayPtr dpy_;
  int screen_ = 0;
  Window root_ = 0;
  ScreenSize root_size_;
  std::optional<x11::MonitorLookup> monitors_;
  x11::Layout layout_;  // layout_.primary is where positions land
  std::chrono::steady_clock::time_point looked_up_;
  bool monitor_stale_ = false;  // ConfigureNotify of the root since the monitor was read
  bool dead_ = false;

  int min_code_ = 8, max_code_ = 255, per_code_ = 0;
  std::vector<KeySym> keymap_;  // core keyboard map, per_code_ symbols per keycode
  std::array<ModKeys, kModCount> mods_{};
  std::vector<KeyCode> spare_pool_;        // keycodes without symbols when we opened
  std::map<KeyCode, SpareUse> spare_use_;  // spare keycodes we bound, by keycode
  std::uint64_t tick_ = 0;
  std::map<std::uint32_t, KeyCode> held_keys_;  // keysym -> keycode we pressed and not released
  std::set<unsigned> held_buttons_;

  input::WheelAccumulator vertical_;
  input::WheelAccumulator horizontal_;
};

}  // namespace

Result<std::unique_ptr<input::InputSink>> open_x11_input_sink(const char* display_name) {
  // A busy X server can refuse a connection for a moment (EAGAIN when its accept backlog is full),
  // so a few tries, 0.3 s in all, before giving up.
  DisplayPtr dpy(XOpenDisplay(display_name));
  for (int attempt = 1; !dpy && attempt < 5; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25 * attempt));
    dpy.reset(XOpenDisplay(display_name));
  }
  if (!dpy) {
    const char* name = display_name ? display_name : std::getenv("DISPLAY");
    return Error(fmt::format("无法打开 X 显示 \"{}\"，不能模拟输入（cannot open X display）",
                             name ? name : ""));
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy.get(), &event_base, &error_base, &major, &minor)) {
    return Error("X 服务器没有 XTest 扩展，不能模拟输入（XTest extension missing）");
  }
  return std::unique_ptr<input::InputSink>(std::make_unique<X11InputSink>(std::move(dpy)));
}

}  // namespace zarvo::platform
