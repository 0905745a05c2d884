// X11 capture through XCB. XCB reports a failed request as an error value on that request, so a
// refused shared-memory attach or a GetImage that races a screen resize is a plain "no picture",
// with no process-wide Xlib error handler to install (and race with) and no risk of Xlib's
// default handler ending the process.
#include "platform/linux/capture_x11.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/linux/x11_monitor.h"

namespace zarvo::platform::x11 {
namespace {

template <class T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }  // XCB replies and errors are malloc'ed
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// A System V shared-memory segment attached both here and in the X server.
class ShmSegment {
 public:
  ShmSegment() = default;
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment() { reset(); }

  // Makes a segment of at least size bytes known to the server. False when the server refuses it
  // (a remote display, or a server without access to our IPC namespace).
  bool attach(xcb_connection_t* c, std::size_t size) {
    reset();
    int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    xcb_shm_seg_t seg = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> err(
        xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
    // Marked for removal at once: the segment then goes away with the last detach, even if this
    // process dies without cleaning up.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
      shmdt(addr);
      return false;
    }
    conn_ = c;
    seg_ = seg;
    addr_ = static_cast<std::uint8_t*>(addr);
    size_ = size;
    return true;
  }

  void reset() {
    if (addr_ == nullptr) return;
    xcb_shm_detach(conn_, seg_);
    xcb_flush(conn_);
    shmdt(addr_);
    addr_ = nullptr;
    size_ = 0;
  }

  xcb_shm_seg_t id() const { return seg_; }
  const std::uint8_t* data() const { return addr_; }
  std::size_t size() const { return size_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_shm_seg_t seg_ = 0;
  std::uint8_t* addr_ = nullptr;
  std::size_t size_ = 0;
};

std::string display_text(const char* display_name) {
  const char* d = display_name ? display_name : std::getenv("DISPLAY");
  return d ? d : "";
}

}  // namespace

// One connection to the display with what a grab needs to know about its root window.
struct Session {
  ConnectionPtr conn;
  xcb_window_t root = 0;
  PixelLayout layout;
  bool shm_usable = false;  // the server has MIT-SHM and has not refused our segment
  ShmSegment shm;           // declared after conn: detached before the connection closes
  std::optional<MonitorLookup> monitors;

  ~Session() { shm.reset(); }
};

namespace {

Result<std::unique_ptr<Session>> open_session(const char* display_name) {
  auto s = std::make_unique<Session>();
  int screen_no = 0;
  s->conn.reset(xcb_connect(display_name, &screen_no));
  xcb_connection_t* c = s->conn.get();
  if (xcb_connection_has_error(c)) {
    return Error(
        fmt::format("无法打开 X 显示 \"{}\"（cannot open X display）", display_text(display_name)));
  }

  const xcb_setup_t* setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_no && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return Error("X 显示没有这个屏幕（no such X screen）");
  const xcb_screen_t* screen = it.data;
  s->root = screen->root;

  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem > 0 && !visual;
       xcb_depth_next(&d)) {
    if (d.data->depth != screen->root_depth) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) {
        visual = v.data;
        break;
      }
    }
  }
  const xcb_format_t* format = nullptr;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == screen->root_depth) format = f.data;
  }
  if (!visual || !format || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
      (screen->root_depth != 24 && screen->root_depth != 32)) {
    return Error(fmt::format("X 屏幕的像素格式不支持（root depth {}, not TrueColor 24/32）",
                             screen->root_depth));
  }
  s->layout.bits_per_pixel = format->bits_per_pixel;
  s->layout.scanline_pad = format->scanline_pad;
  s->layout.lsb_first = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  s->layout.red_mask = visual->red_mask;
  s->layout.green_mask = visual->green_mask;
  s->layout.blue_mask = visual->blue_mask;

  XcbReply<xcb_shm_query_version_reply_t> shm(
      xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  s->shm_usable = shm != nullptr;
  s->monitors.emplace(c, s->root);
  return s;
}

Grab grab_with(Session& s, Transport transport, Transport* used) {
  xcb_connection_t* c = s.conn.get();
  if (xcb_connection_has_error(c)) return Grab::lost("X 连接已断开（X connection lost）");

  // The root's size and the monitors are read every time, in one round trip: the screen can be
  // resized and monitors added, removed or made primary (RandR) between grabs.
  const xcb_get_geometry_cookie_t geo_cookie = xcb_get_geometry(c, s.root);
  MonitorLookup::Pending monitors = s.monitors->ask();
  XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, nullptr));
  if (!geo || geo->width == 0 || geo->height == 0) {
    if (xcb_connection_has_error(c)) return Grab::lost("X 连接已断开（X connection lost）");
    return Grab::none();
  }
  const Rect area = s.monitors->layout(std::move(monitors), geo->width, geo->height).primary;
  const auto x = static_cast<std::int16_t>(area.x), y = static_cast<std::int16_t>(area.y);
  const auto aw = static_cast<std::uint16_t>(area.width),
             ah = static_cast<std::uint16_t>(area.height);
  const std::size_t w = aw, h = ah;
  const std::size_t bytes = row_bytes(s.layout, w) * h;

  auto packed = [&](std::optional<BgraFrame> f) {
    return f ? Grab::of(std::move(*f)) : Grab::none();
  };

  if (transport == Transport::shared_memory_first && s.shm_usable) {
    if (s.shm.size() < bytes && !s.shm.attach(c, bytes)) s.shm_usable = false;
    if (s.shm_usable) {
      xcb_generic_error_t* raw_err = nullptr;
      XcbReply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
          c,
          xcb_shm_get_image(c, s.root, x, y, aw, ah, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, s.shm.id(), 0),
          &raw_err));
      XcbReply<xcb_generic_error_t> err(raw_err);
      if (img) {
        if (used) *used = Transport::shared_memory_first;
        return packed(pack_zpixmap(s.shm.data(), std::min<std::size_t>(img->size, s.shm.size()), w,
                                   h, s.layout));
      }
      if (xcb_connection_has_error(c)) return Grab::lost("X 连接已断开（X connection lost）");
      // A BadMatch from a resize in between is worth a retry next time; anything else means the
      // server will not write into our segment, so use GetImage from now on.
      if (!err || err->error_code != XCB_MATCH) {
        s.shm.reset();
        s.shm_usable = false;
      } else {
        return Grab::none();
      }
    }
  }

  XcbReply<xcb_get_image_reply_t> img(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, x, y, aw, ah, ~0u), nullptr));
  if (!img) {
    if (xcb_connection_has_error(c)) return Grab::lost("X 连接已断开（X connection lost）");
    return Grab::none();
  }
  if (used) *used = Transport::get_image_only;
  return packed(pack_zpixmap(xcb_get_image_data(img.get()),
                             static_cast<std::size_t>(xcb_get_image_data_length(img.get())), w, h,
                             s.layout));
}

struct Channel {
  std::uint32_t mask;
  int shift;  // position of the lowest bit
  int bits;   // number of bits
};

Channel channel(std::uint32_t mask) {
  return {mask, mask ? std::countr_zero(mask) : 0, std::popcount(mask)};
}

// Channel value scaled to 0..255 (an 8-bit channel is taken as it is).
inline std::uint8_t extract(std::uint32_t pixel, const Channel& ch) {
  std::uint32_t v = (pixel & ch.mask) >> ch.shift;
  if (ch.bits == 8) return static_cast<std::uint8_t>(v);
  std::uint32_t max = (1u << ch.bits) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

bool contiguous(std::uint32_t mask) {
  if (mask == 0) return false;
  std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

}  // namespace

std::size_t row_bytes(const PixelLayout& layout, std::size_t width) {
  std::size_t pad = layout.scanline_pad ? layout.scanline_pad : 8;
  std::size_t bits = width * layout.bits_per_pixel;
  return (bits + pad - 1) / pad * pad / 8;
}

std::optional<BgraFrame> pack_zpixmap(const std::uint8_t* data, std::size_t len, std::size_t width,
                                      std::size_t height, const PixelLayout& layout) {
  if (layout.bits_per_pixel != 24 && layout.bits_per_pixel != 32) return std::nullopt;
  if (!contiguous(layout.red_mask) || !contiguous(layout.green_mask) ||
      !contiguous(layout.blue_mask) || std::popcount(layout.red_mask) > 8 ||
      std::popcount(layout.green_mask) > 8 || std::popcount(layout.blue_mask) > 8) {
    return std::nullopt;
  }
  const std::size_t stride = row_bytes(layout, width);
  if (width == 0 || height == 0) return BgraFrame{{}, width, height};
  // The last row needs only its pixels, not its padding.
  const std::size_t needed = stride * (height - 1) + (width * layout.bits_per_pixel + 7) / 8;
  if (data == nullptr || len < needed) return std::nullopt;

  BgraFrame out;
  out.width = width;
  out.height = height;
  out.pixels.resize(width * height * 4);
  std::uint8_t* dst = out.pixels.data();

  const bool common = layout.bits_per_pixel == 32 && layout.lsb_first &&
                      layout.red_mask == 0xff0000 && layout.green_mask == 0xff00 &&
                      layout.blue_mask == 0xff;
  if (common) {
    // The usual little-endian x8r8g8b8: the bytes already are B, G, R; only the padding byte is
    // replaced by an opaque alpha.
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t* src = data + y * stride;
      std::uint8_t* row = dst + y * width * 4;
      for (std::size_t x = 0; x < width * 4; x += 4) {
        row[x] = src[x];
        row[x + 1] = src[x + 1];
        row[x + 2] = src[x + 2];
        row[x + 3] = 255;
      }
    }
    return out;
  }

  const Channel r = channel(layout.red_mask), g = channel(layout.green_mask),
                b = channel(layout.blue_mask);
  const std::size_t bpp = layout.bits_per_pixel / 8;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data + y * stride;
    std::uint8_t* row = dst + y * width * 4;
    for (std::size_t x = 0; x < width; ++x, src += bpp) {
      std::uint32_t p = 0;
      for (std::size_t i = 0; i < bpp; ++i) {
        std::size_t shift = layout.lsb_first ? i : bpp - 1 - i;
        p |= static_cast<std::uint32_t>(src[i]) << (8 * shift);
      }
      row[x * 4] = extract(p, b);
      row[x * 4 + 1] = extract(p, g);
      row[x * 4 + 2] = extract(p, r);
      row[x * 4 + 3] = 255;
    }
  }
  return out;
}

X11Screen::X11Screen(std::unique_ptr<Session> s, Transport transport)
    : s_(std::move(s)), transport_(transport), used_(transport) {}

X11Screen::~X11Screen() = default;

std::string X11Screen::name() const {
  return s_->shm_usable && transport_ == Transport::shared_memory_first ? "X11 (MIT-SHM)"
                                                                        : "X11 (GetImage)";
}

Grab X11Screen::grab(std::size_t) { return grab_with(*s_, transport_, &used_); }

Result<std::unique_ptr<X11Screen>> open_x11_screen(const char* display_name, Transport transport) {
  auto s = open_session(display_name);
  if (!s) return s.error();
  return std::make_unique<X11Screen>(std::move(s).value(), transport);
}

}  // namespace zarvo::platform::x11
