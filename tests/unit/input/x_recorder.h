// A small X client for the injection tests: a full-screen window with the keyboard focus that
// records the key and button events it receives, with their keysym and modifier state.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace zarvo::testing {

struct XEv {
  int type = 0;           // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
  KeySym sym = NoSymbol;  // keys: the symbol the state selects (XLookupString)
  unsigned state = 0;     // modifier and button state at the event
  unsigned button = 0;
  int x = 0, y = 0;  // root coordinates
};

class XRecorder {
 public:
  XRecorder() {
    // A loaded Xvfb refuses connections now and then (EAGAIN): retry, bounded.
    for (int i = 0; i < 40 && !dpy_; ++i) {
      dpy_ = XOpenDisplay(nullptr);
      if (!dpy_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!dpy_) return;
    Window root = DefaultRootWindow(dpy_);
    XWindowAttributes ra{};
    XGetWindowAttributes(dpy_, root, &ra);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask;
    win_ = XCreateWindow(dpy_, root, 0, 0, static_cast<unsigned>(ra.width),
                         static_cast<unsigned>(ra.height), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(dpy_, win_);
    wait_for([](XEvent& e) { return e.type == MapNotify; }, std::chrono::seconds(3));
    XSetInputFocus(dpy_, win_, RevertToPointerRoot, CurrentTime);
    XSync(dpy_, False);
  }
  ~XRecorder() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  XRecorder(const XRecorder&) = delete;
  XRecorder& operator=(const XRecorder&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  Display* display() const { return dpy_; }

  // Records input events until one satisfies `last` (included) or the timeout passes.
  std::vector<XEv> until(const std::function<bool(const XEv&)>& last,
                         std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    std::vector<XEv> out;
    wait_for(
        [&](XEvent& e) {
          auto ev = record(e);
          if (!ev) return false;
          out.push_back(*ev);
          return last(*ev);
        },
        timeout);
    return out;
  }

  // Core state (modifiers, buttons) and pointer position, as the server has them now.
  unsigned state() {
    int x = 0, y = 0;
    return query(x, y);
  }
  std::pair<int, int> pointer() {
    int x = 0, y = 0;
    query(x, y);
    return {x, y};
  }

 private:
  unsigned query(int& x, int& y) {
    Window r = 0, c = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &x, &y, &wx, &wy, &mask);
    return mask;
  }

  KeySym server_sym(KeyCode code, unsigned state) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, code, 1, &per);
    if (!syms) return NoSymbol;
    KeySym s = per > 1 && (state & ShiftMask) && syms[1] != NoSymbol ? syms[1] : syms[0];
    XFree(syms);
    return s;
  }

  std::optional<XEv> record(XEvent& e) {
    XEv ev;
    ev.type = e.type;
    switch (e.type) {
      case KeyPress:
      case KeyRelease: {
        char buf[16];
        XLookupString(&e.xkey, buf, sizeof buf, &ev.sym, nullptr);
        ev.state = e.xkey.state;
        // Xlib's cached XKB map can miss the first binding of a keycode that had no symbols (the
        // injector binds such spare keycodes); toolkits on xkbcommon reload the whole map. Ask the
        // server directly then.
        if (ev.sym == NoSymbol) ev.sym = server_sym(static_cast<KeyCode>(e.xkey.keycode), ev.state);
        return ev;
      }
      case ButtonPress:
      case ButtonRelease:
        ev.button = e.xbutton.button;
        ev.state = e.xbutton.state;
        ev.x = e.xbutton.x_root;
        ev.y = e.xbutton.y_root;
        return ev;
      case MotionNotify:
        ev.state = e.xmotion.state;
        ev.x = e.xmotion.x_root;
        ev.y = e.xmotion.y_root;
        return ev;
      case MappingNotify:
        XRefreshKeyboardMapping(&e.xmapping);
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }

  // Reads events until `done` returns true for one, or the timeout passes.
  template <class F>
  void wait_for(F&& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (done(e)) return;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
};

}  // namespace zarvo::testing
