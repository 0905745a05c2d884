// GNOME: org.gnome.Mutter.RemoteDesktop with a screen cast tied to it (RecordMonitor of the
// primary monitor). Mutter gives the user's own session this interface without a dialog, as the
// desktop's built-in remote desktop uses it.
#include <fmt/format.h>

#include <atomic>
#include <future>

#include "platform/linux/wayland/dbus.h"
#include "platform/linux/wayland/desktops.h"

namespace zarvo::platform::wayland {
namespace {

constexpr const char* kRdName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kRdPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kRdSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kScPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kScStream = "org.gnome.Mutter.ScreenCast.Stream";

class MutterDesktop final : public RemoteDesktop {
 public:
  ~MutterDesktop() override {
    if (!rd_session_.empty() && !closed_.load()) {
      (void)bus_->call(kRdName, rd_session_.c_str(), kRdSession, "Stop", nullptr, nullptr);
    }
  }

  static Result<std::shared_ptr<RemoteDesktop>> open() {
    auto bus = dbus::Bus::connect_session();
    if (!bus) return bus.error();
    auto d = std::make_shared<MutterDesktop>();
    d->bus_ = std::move(bus).value();
    dbus::Bus& b = *d->bus_;
    auto rd =
        b.call(kRdName, kRdPath, "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (!rd) return rd.error();
    d->rd_session_ = object_path(*rd);
    d->closed_sub_ = b.subscribe(kRdName, kRdSession, "Closed", d->rd_session_.c_str(),
                                 [w = std::weak_ptr(d)](GVariant*) {
                                   if (auto self = w.lock()) self->closed_.store(true);
                                 });
    auto sid = b.property(kRdName, d->rd_session_.c_str(), kRdSession, "SessionId");
    if (!sid) return sid.error();
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "remote-desktop-session-id",
                          g_variant_new_string(g_variant_get_string(sid->get(), nullptr)));
    auto sc = b.call(kScName, kScPath, "org.gnome.Mutter.ScreenCast", "CreateSession",
                     g_variant_new("(a{sv})", &opts), "(o)");
    if (!sc) return sc.error();
    const std::string sc_session = object_path(*sc);
    GVariantBuilder rec;
    g_variant_builder_init(&rec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&rec, "{sv}", "cursor-mode", g_variant_new_uint32(0));  // hidden
    // "" is the primary monitor.
    auto stream = b.call(kScName, sc_session.c_str(), "org.gnome.Mutter.ScreenCast.Session",
                         "RecordMonitor", g_variant_new("(sa{sv})", "", &rec), "(o)");
    if (!stream) return stream.error();
    d->stream_ = object_path(*stream);
    auto node = std::make_shared<std::promise<std::uint32_t>>();
    auto once = std::make_shared<std::once_flag>();
    auto node_future = node->get_future();
    dbus::Subscription added = b.subscribe(kScName, kScStream, "PipeWireStreamAdded",
                                           d->stream_.c_str(), [node, once](GVariant* params) {
                                             std::call_once(*once, [&] {
                                               std::uint32_t id = 0;
                                               g_variant_get(params, "(u)", &id);
                                               node->set_value(id);
                                             });
                                           });
    auto started = b.call(kRdName, d->rd_session_.c_str(), kRdSession, "Start", nullptr, nullptr);
    if (!started) return started.error();
    if (node_future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      return Error("GNOME 屏幕录制 5 秒内没有给出 PipeWire 流");
    }
    d->node_ = node_future.get();
    if (auto params = b.property(kScName, d->stream_.c_str(), kScStream, "Parameters")) {
      int w = 0, h = 0;
      g_variant_lookup(params->get(), "size", "(ii)", &w, &h);
      d->set_size(w, h);
    }
    return std::shared_ptr<RemoteDesktop>(std::move(d));
  }

  std::string name() const override { return "GNOME (Mutter)"; }
  Result<int> open_pipewire() override { return -1; }  // the stream is on the user's daemon
  std::uint32_t node() const override { return node_; }
  bool closed() const override { return closed_.load(); }
  bool has_input() const override { return true; }

  void pointer_to(double x, double y) override {
    send("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), x, y));
  }
  void button(int evdev_button, bool down) override {
    send("NotifyPointerButton", g_variant_new("(ib)", evdev_button, down));
  }
  void axis_steps(bool horizontal, int steps) override {
    send("NotifyPointerAxisDiscrete", g_variant_new("(ui)", horizontal ? 1u : 0u, steps));
  }
  void keysym(std::uint32_t sym, bool down) override {
    send("NotifyKeyboardKeysym", g_variant_new("(ub)", sym, down));
  }

 private:
  static std::string object_path(const dbus::Variant& reply) {
    const gchar* p = nullptr;
    g_variant_get(reply.get(), "(&o)", &p);
    return p ? p : "";
  }
  // Input calls go out without waiting for their replies; one connection keeps their order.
  void send(const char* method, GVariant* args) {
    g_dbus_connection_call(bus_->connection(), kRdName, rd_session_.c_str(), kRdSession, method,
                           args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  std::shared_ptr<dbus::Bus> bus_;
  std::string rd_session_, stream_;
  dbus::Subscription closed_sub_;
  std::uint32_t node_ = 0;
  std::atomic<bool> closed_{false};
};

}  // namespace

bool mutter_on_bus(dbus::Bus& bus) { return bus.has_owner(kScName) && bus.has_owner(kRdName); }

Result<std::shared_ptr<RemoteDesktop>> open_mutter_desktop() { return MutterDesktop::open(); }

}  // namespace zarvo::platform::wayland
