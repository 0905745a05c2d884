// The desktop portal: org.freedesktop.portal.RemoteDesktop with a screen cast selected in the
// same session (one dialog for screen and input), or org.freedesktop.portal.ScreenCast alone
// where the portal has no remote-desktop interface (wlroots; input then goes through the
// compositor's virtual devices). The consent is kept with the portal's restore token: asked for
// once, reused by later sessions without a dialog while the user does not withdraw it.
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/wayland/desktops.h"

namespace zarvo::platform::wayland {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// The user answers the dialog; give them time, but not forever.
constexpr std::chrono::seconds kConsentWait{120};
constexpr std::chrono::seconds kStepWait{10};
constexpr const char* kRefused = "用户在桌面门户的对话框中拒绝了共享";

std::string token_file(bool remote_desktop) {
  return restore_token_dir() +
         (remote_desktop ? "/portal-remote-desktop.token" : "/portal-screen-cast.token");
}

std::string load_token(bool remote_desktop) {
  std::ifstream in(token_file(remote_desktop));
  std::string t;
  std::getline(in, t);
  return t;
}

void store_token(bool remote_desktop, const std::string& token) {
  std::error_code ec;
  std::filesystem::create_directories(restore_token_dir(), ec);
  const std::string path = token_file(remote_desktop);
  const std::string tmp = path + ".new";
  // Only the user reads it: it lets a program share the screen without asking.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = token + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
  } else {
    std::filesystem::remove(tmp, ec);
  }
}

// The options that keep the consent (from version 4 of ScreenCast, 2 of RemoteDesktop): kept
// until the user withdraws it, and the token of the last consent, where one is stored.
void add_persistence(GVariantBuilder& options, const std::string& token) {
  g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(2));
  if (!token.empty()) {
    g_variant_builder_add(&options, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
  }
}

std::uint32_t uint_property(dbus::Bus& bus, const char* iface, const char* name, bool& ok) {
  auto v = bus.property(kPortal, kPortalPath, iface, name);
  ok = v && g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT32);
  return ok ? g_variant_get_uint32(v->get()) : 0;
}

class PortalDesktop final : public RemoteDesktop {
 public:
  ~PortalDesktop() override {
    if (!session_.empty() && !closed_.load()) {
      (void)bus_->call(kPortal, session_.c_str(), "org.freedesktop.portal.Session", "Close",
                       nullptr, nullptr);
    }
  }

  static Result<std::shared_ptr<RemoteDesktop>> open(bool with_input) {
    auto bus = dbus::Bus::connect_session();
    if (!bus) return bus.error();
    auto d = std::make_shared<PortalDesktop>();
    d->bus_ = std::move(bus).value();
    d->input_ = with_input;
    dbus::Bus& b = *d->bus_;
    const PortalOffer offer = portal_offer(b);
    if (!offer.screen_cast) return Error(offer.missing);
    if (with_input && !offer.remote_desktop) {
      return Error("桌面门户没有远程桌面接口（org.freedesktop.portal.RemoteDesktop）");
    }
    const char* starter = with_input ? kRemoteDesktop : kScreenCast;
    // Persistence: ScreenCast from version 4; a remote-desktop session keeps its consent only
    // from RemoteDesktop version 2 on (older portals refuse persist_mode for such sessions).
    const bool persist =
        with_input ? offer.remote_desktop_version >= 2 : offer.screen_cast_version >= 4;
    const std::string token = persist ? load_token(with_input) : std::string();

    // 1. The session.
    const std::string session_token = b.next_token();
    auto created = b.portal_request(
        starter, "CreateSession",
        [&](const std::string& handle) {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(handle.c_str()));
          g_variant_builder_add(&o, "{sv}", "session_handle_token",
                                g_variant_new_string(session_token.c_str()));
          return g_variant_new("(a{sv})", &o);
        },
        kStepWait, kRefused);
    if (!created) return created.error();
    const gchar* handle = nullptr;
    if (!g_variant_lookup(created->get(), "session_handle", "&s", &handle) || !handle) {
      return Error("桌面门户没有给出会话（no session_handle）");
    }
    d->session_ = handle;
    d->closed_sub_ = b.subscribe(kPortal, "org.freedesktop.portal.Session", "Closed",
                                 d->session_.c_str(), [w = std::weak_ptr(d)](GVariant*) {
                                   if (auto self = w.lock()) self->closed_.store(true);
                                 });
    const char* session = d->session_.c_str();

    // 2. The input devices (remote desktop only), with the stored consent where it persists.
    if (with_input) {
      auto selected = b.portal_request(
          kRemoteDesktop, "SelectDevices",
          [&](const std::string& h) {
            GVariantBuilder o;
            g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(h.c_str()));
            g_variant_builder_add(&o, "{sv}", "types",
                                  g_variant_new_uint32(1 | 2));  // keys, pointer
            if (persist) add_persistence(o, token);
            return g_variant_new("(oa{sv})", session, &o);
          },
          kStepWait, kRefused);
      if (!selected) return selected.error();
    }

    // 3. The screen: one monitor, no cursor drawn in (the controller shows its own).
    bool ok = false;
    const std::uint32_t cursor_modes = uint_property(b, kScreenCast, "AvailableCursorModes", ok);
    const std::uint32_t cursor = !ok ? 0u : (cursor_modes & 1) ? 1u : (cursor_modes & 2) ? 2u : 0u;
    auto sources = b.portal_request(
        kScreenCast, "SelectSources",
        [&](const std::string& h) {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(h.c_str()));
          g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(1));  // monitor
          g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
          if (cursor != 0) {
            g_variant_builder_add(&o, "{sv}", "cursor_mode", g_variant_new_uint32(cursor));
          }
          // In a remote-desktop session the consent is kept with the devices' step.
          if (persist && !with_input) add_persistence(o, token);
          return g_variant_new("(oa{sv})", session, &o);
        },
        kStepWait, kRefused);
    if (!sources) return sources.error();

    // 4. Start: the dialog, unless the restore token stands in for it.
    auto started = b.portal_request(
        starter, "Start",
        [&](const std::string& h) {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(h.c_str()));
          return g_variant_new("(osa{sv})", session, "", &o);
        },
        kConsentWait, kRefused);
    if (!started) return started.error();
    const gchar* new_token = nullptr;
    if (g_variant_lookup(started->get(), "restore_token", "&s", &new_token) && new_token &&
        *new_token) {
      store_token(with_input, new_token);
    }
    if (with_input) {
      std::uint32_t devices = 0;
      g_variant_lookup(started->get(), "devices", "u", &devices);
      d->input_ = (devices & 2) != 0;  // the pointer was granted
    }
    GVariant* streams =
        g_variant_lookup_value(started->get(), "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams == nullptr || g_variant_n_children(streams) == 0) {
      if (streams) g_variant_unref(streams);
      return Error("桌面门户没有给出屏幕流（no streams）");
    }
    GVariant* props = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &d->node_, &props);
    int w = 0, h = 0;
    g_variant_lookup(props, "size", "(ii)", &w, &h);
    d->set_size(w, h);
    g_variant_unref(props);
    g_variant_unref(streams);
    return std::shared_ptr<RemoteDesktop>(std::move(d));
  }

  std::string name() const override {
    return input_ ? "桌面门户 (RemoteDesktop)" : "桌面门户 (ScreenCast)";
  }

  Result<int> open_pipewire() override {
    GUnixFDList* fds = nullptr;
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE("a{sv}"));
    auto r = bus_->call(kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                        g_variant_new("(oa{sv})", session_.c_str(), &o), "(h)", kStepWait, &fds);
    if (!r) return r.error();
    gint32 index = 0;
    g_variant_get(r->get(), "(h)", &index);
    GError* err = nullptr;
    const int fd = fds ? g_unix_fd_list_get(fds, index, &err) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return Error("桌面门户没有给出 PipeWire 连接（" + dbus::take_error(err) + "）");
    return fd;
  }

  std::uint32_t node() const override { return node_; }
  bool closed() const override { return closed_.load(); }
  bool has_input() const override { return input_; }

  void pointer_to(double x, double y) override {
    send("NotifyPointerMotionAbsolute",
         g_variant_new("(oa{sv}udd)", session_.c_str(), empty(), node_, x, y));
  }
  void button(int evdev_button, bool down) override {
    send("NotifyPointerButton",
         g_variant_new("(oa{sv}iu)", session_.c_str(), empty(), evdev_button, down ? 1u : 0u));
  }
  void axis_steps(bool horizontal, int steps) override {
    send("NotifyPointerAxisDiscrete",
         g_variant_new("(oa{sv}ui)", session_.c_str(), empty(), horizontal ? 1u : 0u, steps));
  }
  void keysym(std::uint32_t sym, bool down) override {
    send("NotifyKeyboardKeysym", g_variant_new("(oa{sv}iu)", session_.c_str(), empty(),
                                               static_cast<gint32>(sym), down ? 1u : 0u));
  }

 private:
  // No options: a null builder stands for an empty a{sv}.
  static GVariantBuilder* empty() { return nullptr; }
  void send(const char* method, GVariant* args) {
    g_dbus_connection_call(bus_->connection(), kPortal, kPortalPath, kRemoteDesktop, method, args,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  std::shared_ptr<dbus::Bus> bus_;
  std::string session_;
  dbus::Subscription closed_sub_;
  bool input_ = false;
  std::uint32_t node_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::string restore_token_dir() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && *state == '/') return std::string(state) + "/zar_vo";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/state/zar_vo";
}

bool restore_token_stored() { return !load_token(true).empty() || !load_token(false).empty(); }

PortalOffer portal_offer(dbus::Bus& bus) {
  PortalOffer o;
  if (!bus.has_owner(kPortal)) {
    o.missing =
        "会话总线上没有桌面门户（请安装 xdg-desktop-portal 和本桌面的门户后端："
        "GNOME 用 xdg-desktop-portal-gnome，KDE 用 xdg-desktop-portal-kde，"
        "wlroots 桌面用 xdg-desktop-portal-wlr）";
    return o;
  }
  bool ok = false;
  o.screen_cast_version = uint_property(bus, kScreenCast, "version", ok);
  o.screen_cast = ok;
  o.remote_desktop_version = uint_property(bus, kRemoteDesktop, "version", ok);
  o.remote_desktop = ok;
  if (!o.screen_cast) {
    o.missing =
        "桌面门户没有屏幕录制接口（org.freedesktop.portal.ScreenCast）：请安装本桌面的门户后端"
        "（xdg-desktop-portal-gnome / -kde / -wlr）";
  }
  return o;
}

Result<std::shared_ptr<RemoteDesktop>> open_portal_desktop(bool with_input) {
  return PortalDesktop::open(with_input);
}

}  // namespace zarvo::platform::wayland
