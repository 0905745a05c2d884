#include "platform/linux/x11_monitor.h"

#include <xcb/randr.h>
#include <xcb/xinerama.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace zarvo::platform::x11 {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // XCB replies and errors are malloc'ed
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

const Head* pick(const std::vector<Head>& heads) {
  if (heads.empty()) return nullptr;
  for (const Head& h : heads) {
    if (h.primary) return &h;
  }
  for (const Head& h : heads) {
    if (h.rect.x == 0 && h.rect.y == 0) return &h;
  }
  return &heads.front();
}

// Several X screens joined by Xinerama, which RandR sees only one of. (Where the server has one
// screen, its Xinerama heads are RandR's monitors and the two lists agree.)
bool joined_screens(const std::vector<Head>& randr, const std::vector<Head>& xinerama) {
  return randr.size() <= 1 && xinerama.size() > 1;
}

}  // namespace

Rect primary_monitor(const std::vector<Head>& randr, const std::vector<Head>& xinerama, Rect root) {
  const Head* chosen = nullptr;
  if (joined_screens(randr, xinerama)) {
    chosen = &xinerama.front();
  } else {
    chosen = pick(randr);
  }
  if (chosen == nullptr) return root;
  // Clipped to the root: a monitor may reach past it (a client can define any rectangle).
  const Rect& m = chosen->rect;
  const int x0 = std::max(m.x, root.x), y0 = std::max(m.y, root.y);
  const int x1 = std::min(m.x + m.width, root.x + root.width);
  const int y1 = std::min(m.y + m.height, root.y + root.height);
  if (x1 <= x0 || y1 <= y0) return root;
  return {x0, y0, x1 - x0, y1 - y0};
}

MonitorLookup::MonitorLookup(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {
  // Both extensions are asked at once: one round trip for their presence, one for the versions.
  xcb_prefetch_extension_data(c, &xcb_randr_id);
  xcb_prefetch_extension_data(c, &xcb_xinerama_id);
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  const xcb_query_extension_reply_t* xin = xcb_get_extension_data(c, &xcb_xinerama_id);
  const bool have_randr = randr != nullptr && randr->present;
  const bool have_xin = xin != nullptr && xin->present;
  xcb_randr_query_version_cookie_t rv{};
  xcb_xinerama_is_active_cookie_t active{};
  if (have_randr) rv = xcb_randr_query_version(c, 1, 5);
  if (have_xin) active = xcb_xinerama_is_active(c);
  if (have_randr) {
    Reply<xcb_randr_query_version_reply_t> v(xcb_randr_query_version_reply(c, rv, nullptr));
    randr_ = v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5));
  }
  if (have_xin) {
    Reply<xcb_xinerama_is_active_reply_t> a(xcb_xinerama_is_active_reply(c, active, nullptr));
    xinerama_ = a && a->state != 0;
  }
}

MonitorLookup::Pending::Pending(Pending&& o) noexcept
    : c_(o.c_), monitors_(o.monitors_), heads_(o.heads_) {
  o.monitors_ = o.heads_ = 0;
}

MonitorLookup::Pending::~Pending() {
  if (monitors_ != 0) xcb_discard_reply(c_, monitors_);
  if (heads_ != 0) xcb_discard_reply(c_, heads_);
}

MonitorLookup::Pending MonitorLookup::ask() const {
  Pending p;
  p.c_ = c_;
  if (randr_) p.monitors_ = xcb_randr_get_monitors(c_, root_, 1).sequence;
  if (xinerama_) p.heads_ = xcb_xinerama_query_screens(c_).sequence;
  return p;
}

Layout MonitorLookup::layout(Pending p, int root_width, int root_height) const {
  std::vector<Head> randr, xinerama;
  if (p.monitors_ != 0) {
    xcb_randr_get_monitors_cookie_t cookie{p.monitors_};
    p.monitors_ = 0;
    Reply<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c_, cookie, nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        randr.push_back(
            {{it.data->x, it.data->y, it.data->width, it.data->height}, it.data->primary != 0});
      }
    }
  }
  if (p.heads_ != 0) {
    xcb_xinerama_query_screens_cookie_t cookie{p.heads_};
    p.heads_ = 0;
    Reply<xcb_xinerama_query_screens_reply_t> r(
        xcb_xinerama_query_screens_reply(c_, cookie, nullptr));
    if (r) {
      for (auto it = xcb_xinerama_query_screens_screen_info_iterator(r.get()); it.rem > 0;
           xcb_xinerama_screen_info_next(&it)) {
        xinerama.push_back(
            {{it.data->x_org, it.data->y_org, it.data->width, it.data->height}, false});
      }
    }
  }
  Layout out;
  out.primary = primary_monitor(randr, xinerama, {0, 0, root_width, root_height});
  if (joined_screens(randr, xinerama)) {
    out.screen_x = xinerama.front().rect.x;
    out.screen_y = xinerama.front().rect.y;
  }
  return out;
}

}  // namespace zarvo::platform::x11
