// The monitor an X11 host shows and takes input on: the primary one. Two monitors side by side
// are one wide root window to X; the capture shows only the primary monitor's part of it and the
// input backend maps positions onto that same part, so both ask here.
//
// Where the monitors come from, in order:
// - RandR 1.5 monitors (the active ones): the one flagged primary, else the one at the root's
//   origin, else the first.
// - Xinerama heads, when RandR reports one monitor at most but Xinerama several (several X screens
//   joined into one root, where RandR only knows screen 0): Xinerama has no primary flag, so its
//   first head, the server's screen 0, counts as the primary.
// - The whole root window when neither extension says more.
// The rectangle is clipped to the root; one entirely outside it gives the whole root.
#pragma once

#include <xcb/xcb.h>

#include <vector>

namespace zarvo::platform::x11 {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

struct Head {
  Rect rect;
  bool primary = false;
};

// The choice described above, from what the server reported (in its order).
Rect primary_monitor(const std::vector<Head>& randr, const std::vector<Head>& xinerama, Rect root);

struct Layout {
  Rect primary;  // the monitor to show, in root coordinates
  // Where X screen 0 starts on the root: the origin, except when Xinerama joins several X screens
  // (then where its first head is). XTest counts pointer positions on a screen from there.
  int screen_x = 0;
  int screen_y = 0;
};

// Asks one display connection. Reads which extensions the server has when constructed (a few
// round trips, once); each lookup afterwards is one round trip.
class MonitorLookup {
 public:
  MonitorLookup(xcb_connection_t* c, xcb_window_t root);

  // Requests sent and not yet answered. Sending them before reading the caller's own replies
  // (the root's geometry) puts both in one round trip. Replies never read are discarded.
  class Pending {
   public:
    Pending() = default;
    Pending(Pending&& o) noexcept;
    Pending& operator=(Pending&&) = delete;
    Pending(const Pending&) = delete;
    ~Pending();

   private:
    friend class MonitorLookup;
    xcb_connection_t* c_ = nullptr;
    unsigned monitors_ = 0;  // sequence numbers, 0 when not sent
    unsigned heads_ = 0;
  };

  Pending ask() const;
  // The layout of a root window of the given size. A request the server refused counts as an
  // extension that reports nothing.
  Layout layout(Pending p, int root_width, int root_height) const;
  Layout layout(int root_width, int root_height) const {
    return layout(ask(), root_width, root_height);
  }

  bool has_randr_monitors() const { return randr_; }
  bool has_xinerama() const { return xinerama_; }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  bool randr_ = false;     // RandR 1.5 or later
  bool xinerama_ = false;  // Xinerama present and active
};

}  // namespace zarvo::platform::x11
