#include "platform/linux/wayland/pipewire_screen.h"

#include <fmt/format.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/linux/wayland/pw_params.h"

namespace zarvo::platform::wayland {

bool pack_packed32(const std::uint8_t* data, std::size_t len, std::size_t stride, std::size_t width,
                   std::size_t height, PixelOrder order, BgraFrame& out) {
  if (width == 0 || height == 0 || stride < width * 4) return false;
  if (data == nullptr || len < stride * (height - 1) + width * 4) return false;
  out.width = width;
  out.height = height;
  out.pixels.resize(width * height * 4);
  // Source byte positions of B, G, R within a pixel.
  int b = 0, g = 1, r = 2;
  switch (order) {
    case PixelOrder::bgrx:
    case PixelOrder::bgra:
      break;
    case PixelOrder::rgbx:
    case PixelOrder::rgba:
      b = 2, r = 0;
      break;
    case PixelOrder::xrgb:
      b = 3, g = 2, r = 1;
      break;
  }
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* src = data + y * stride;
    std::uint8_t* dst = out.pixels.data() + y * width * 4;
    if (b == 0) {
      std::memcpy(dst, src, width * 4);
      for (std::size_t x = 3; x < width * 4; x += 4) dst[x] = 255;
    } else {
      for (std::size_t x = 0; x < width; ++x, src += 4, dst += 4) {
        dst[0] = src[b];
        dst[1] = src[g];
        dst[2] = src[r];
        dst[3] = 255;
      }
    }
  }
  return true;
}

namespace {

std::once_flag g_pw_init;

bool order_of(std::uint32_t spa_format, PixelOrder& order) {
  switch (spa_format) {
    case SPA_VIDEO_FORMAT_BGRx:
      order = PixelOrder::bgrx;
      return true;
    case SPA_VIDEO_FORMAT_BGRA:
      order = PixelOrder::bgra;
      return true;
    case SPA_VIDEO_FORMAT_RGBx:
      order = PixelOrder::rgbx;
      return true;
    case SPA_VIDEO_FORMAT_RGBA:
      order = PixelOrder::rgba;
      return true;
    case SPA_VIDEO_FORMAT_xRGB:
      order = PixelOrder::xrgb;
      return true;
    default:
      return false;
  }
}

}  // namespace

struct PipeWireScreen::Impl {
  PipeWireScreen* owner = nullptr;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook core_listener{};
  spa_hook stream_listener{};

  PipeWireScreen::SizeHook on_size;

  // Written on the PipeWire thread only.
  PixelOrder order = PixelOrder::bgrx;
  bool format_known = false;
  std::size_t width = 0, height = 0;
  BgraFrame scratch;

  std::mutex mu;  // guards what follows
  BgraFrame latest;
  bool have_picture = false;
  std::string broken;  // why the stream ended, empty while it runs

  void set_broken(std::string why) {
    std::lock_guard lock(mu);
    if (broken.empty()) broken = std::move(why);
  }

  static void on_core_error(void* data, std::uint32_t id, int, int res, const char* message) {
    auto* self = static_cast<Impl*>(data);
    if (id == PW_ID_CORE) {
      self->set_broken(fmt::format("PipeWire: {} ({})", message ? message : "error", res));
    }
  }

  static void on_state(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    if (state == PW_STREAM_STATE_ERROR) {
      self->set_broken(fmt::format("PipeWire 流出错: {}", error ? error : "?"));
    } else if (state == PW_STREAM_STATE_UNCONNECTED) {
      self->set_broken("PipeWire 流已断开");
    }
  }

  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    std::uint32_t format = 0, w = 0, h = 0;
    if (zarvo_pw_parse_format(param, &format, &w, &h) != 0 || !order_of(format, self->order)) {
      self->format_known = false;
      return;
    }
    self->format_known = true;
    self->width = w;
    self->height = h;
    if (self->on_size) self->on_size(static_cast<int>(w), static_cast<int>(h));
    std::uint8_t buf[1024];
    const spa_pod* params[2] = {nullptr, nullptr};
    const int n = zarvo_pw_buffer_params(buf, sizeof buf, params);
    pw_stream_update_params(self->stream, params, static_cast<std::uint32_t>(n));
  }

  static void on_process(void* data) {
    auto* self = static_cast<Impl*>(data);
    // Only the newest picture matters; older ones go straight back.
    pw_buffer* b = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(self->stream)) {
      if (b != nullptr) pw_stream_queue_buffer(self->stream, b);
      b = next;
    }
    if (b == nullptr) return;
    self->take(b->buffer);
    pw_stream_queue_buffer(self->stream, b);
  }

  void take(spa_buffer* sb) {
    if (!format_known || sb->n_datas < 1) return;
    auto* header = static_cast<spa_meta_header*>(
        spa_buffer_find_meta_data(sb, SPA_META_Header, sizeof(spa_meta_header)));
    if (header != nullptr && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
    spa_data& d = sb->datas[0];
    // An empty chunk carries no picture (e.g. only the cursor moved).
    if (d.chunk == nullptr || d.chunk->size == 0) return;
    if (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return;
    const std::size_t stride =
        d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : width * 4;
    const std::size_t offset = d.chunk->offset % (d.maxsize ? d.maxsize : 1);
    bool ok = false;
    if (d.data != nullptr) {
      ok = pack_packed32(static_cast<const std::uint8_t*>(d.data) + offset, d.maxsize - offset,
                         stride, width, height, order, scratch);
    } else if (d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
      // Sent although not asked for: readable when its layout is linear.
      const std::size_t len = d.maxsize + d.mapoffset;
      void* map = mmap(nullptr, len, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
      if (map != MAP_FAILED) {
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
        ok = pack_packed32(static_cast<const std::uint8_t*>(map) + d.mapoffset + offset,
                           d.maxsize - offset, stride, width, height, order, scratch);
        sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
        ioctl(static_cast<int>(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
        munmap(map, len);
      }
    }
    if (!ok) return;
    {
      std::lock_guard lock(mu);
      std::swap(latest, scratch);
      have_picture = true;
    }
    owner->received_.fetch_add(1);
  }

  ~Impl() {
    if (loop != nullptr) pw_thread_loop_stop(loop);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (core != nullptr) pw_core_disconnect(core);
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }
};

namespace {
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.error = &PipeWireScreen::Impl::on_core_error;
  return e;
}();
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &PipeWireScreen::Impl::on_state;
  e.param_changed = &PipeWireScreen::Impl::on_param_changed;
  e.process = &PipeWireScreen::Impl::on_process;
  return e;
}();
}  // namespace

PipeWireScreen::PipeWireScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->owner = this;
}

PipeWireScreen::~PipeWireScreen() { impl_.reset(); }

Result<std::unique_ptr<PipeWireScreen>> PipeWireScreen::open(int fd, std::uint32_t node,
                                                             unsigned max_fps, SizeHook on_size) {
  std::call_once(g_pw_init, [] { pw_init(nullptr, nullptr); });
  auto impl = std::make_unique<Impl>();
  impl->on_size = std::move(on_size);
  auto close_fd = [&] {
    if (fd >= 0) ::close(fd);
  };
  impl->loop = pw_thread_loop_new("zarvo-screen", nullptr);
  if (impl->loop == nullptr) {
    close_fd();
    return Error("PipeWire: 无法创建线程");
  }
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (impl->context == nullptr) {
    close_fd();
    return Error("PipeWire: 无法创建上下文");
  }
  std::unique_ptr<PipeWireScreen> screen(new PipeWireScreen(std::move(impl)));
  Impl* p = screen->impl_.get();
  if (pw_thread_loop_start(p->loop) < 0) {
    close_fd();
    return Error("PipeWire: 无法启动线程");
  }
  pw_thread_loop_lock(p->loop);
  p->core = fd >= 0 ? pw_context_connect_fd(p->context, fd, nullptr, 0)
                    : pw_context_connect(p->context, nullptr, 0);
  if (p->core == nullptr) {
    pw_thread_loop_unlock(p->loop);
    return Error(fmt::format("无法连接 PipeWire（{}）", std::strerror(errno)));
  }
  pw_core_add_listener(p->core, &p->core_listener, &kCoreEvents, p);
  p->stream = pw_stream_new(p->core, "zarvo-screen",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (p->stream == nullptr) {
    pw_thread_loop_unlock(p->loop);
    return Error("PipeWire: 无法创建流");
  }
  pw_stream_add_listener(p->stream, &p->stream_listener, &kStreamEvents, p);
  std::uint8_t buf[1024];
  const spa_pod* params[1] = {zarvo_pw_enum_format(buf, sizeof buf, max_fps)};
  const int rc = pw_stream_connect(
      p->stream, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(p->loop);
  if (rc < 0) return Error(fmt::format("PipeWire: 无法连接流节点 {}（{}）", node, rc));
  return screen;
}

Grab PipeWireScreen::latest() {
  std::lock_guard lock(impl_->mu);
  if (!impl_->broken.empty()) return Grab::lost(impl_->broken);
  if (!impl_->have_picture) return Grab::none();
  return Grab::of(impl_->latest);
}

}  // namespace zarvo::platform::wayland
