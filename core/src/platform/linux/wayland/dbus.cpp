#include "platform/linux/wayland/dbus.h"

#include <fmt/format.h>
#include <gio/gunixfdlist.h>

#include <functional>
#include <future>

namespace zarvo::platform::dbus {
namespace {

// Runs fn on the thread that runs ctx (as a source of that context: never on the caller's thread,
// even before the bus thread has started its loop). Does not wait.
void run_on_bus_thread(GMainContext* ctx, std::function<void()> fn) {
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_HIGH);
  g_source_set_callback(
      src,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(src, ctx);
  g_source_unref(src);
}

}  // namespace

std::string take_error(GError* e) {
  if (e == nullptr) return "unknown D-Bus error";
  std::string text = e->message ? e->message : "D-Bus error";
  g_error_free(e);
  return text;
}

Subscription& Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    if (id_ != 0) g_dbus_connection_signal_unsubscribe(conn_, id_);
    conn_ = o.conn_;
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Subscription::~Subscription() {
  if (id_ != 0) g_dbus_connection_signal_unsubscribe(conn_, id_);
}

Result<std::shared_ptr<Bus>> Bus::connect_session() {
  GError* err = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address == nullptr) return Error("没有会话总线（" + take_error(err) + "）");
  std::shared_ptr<Bus> bus(new Bus());
  bus->ctx_ = g_main_context_new();
  bus->loop_ = g_main_loop_new(bus->ctx_, FALSE);
  // Created with our context as the thread's default, so the connection's own work and every
  // signal subscribed through subscribe() is dispatched on the bus thread.
  g_main_context_push_thread_default(bus->ctx_);
  bus->conn_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_main_context_pop_thread_default(bus->ctx_);
  g_free(address);
  if (bus->conn_ == nullptr) return Error("无法连接会话总线（" + take_error(err) + "）");
  g_dbus_connection_set_exit_on_close(bus->conn_, FALSE);
  GMainContext* ctx = bus->ctx_;
  GMainLoop* loop = bus->loop_;
  bus->thread_ = std::thread([ctx, loop] {
    g_main_context_push_thread_default(ctx);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(ctx);
  });
  return bus;
}

Bus::~Bus() {
  if (conn_ != nullptr) {
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
  }
  // Quit from inside the loop: a g_main_loop_quit that came before the bus thread entered
  // g_main_loop_run would be lost, and the join would wait for ever.
  if (loop_ != nullptr) {
    GMainLoop* loop = loop_;
    run_on_bus_thread(ctx_, [loop] { g_main_loop_quit(loop); });
  }
  if (thread_.joinable()) thread_.join();
  if (conn_ != nullptr) g_object_unref(conn_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (ctx_ != nullptr) {
    // Handlers of subscriptions removed meanwhile may still be queued; run them down.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_unref(ctx_);
  }
}

std::string Bus::sender_token() const {
  std::string s = g_dbus_connection_get_unique_name(conn_);
  std::string out;
  for (char c : s) {
    if (c == ':') continue;
    out += c == '.' ? '_' : c;
  }
  return out;
}

std::string Bus::next_token() {
  std::lock_guard lock(token_mu_);
  return fmt::format("zarvo{}", ++token_counter_);
}

Result<Variant> Bus::call(const char* dest, const char* path, const char* iface, const char* method,
                          GVariant* args, const char* reply_type, std::chrono::milliseconds timeout,
                          GUnixFDList** fds_out) {
  GError* err = nullptr;
  GVariant* reply = nullptr;
  const GVariantType* type = reply_type ? G_VARIANT_TYPE(reply_type) : nullptr;
  const int ms = static_cast<int>(timeout.count());
  if (fds_out != nullptr) {
    reply = g_dbus_connection_call_with_unix_fd_list_sync(conn_, dest, path, iface, method, args,
                                                          type, G_DBUS_CALL_FLAGS_NONE, ms, nullptr,
                                                          fds_out, nullptr, &err);
  } else {
    reply = g_dbus_connection_call_sync(conn_, dest, path, iface, method, args, type,
                                        G_DBUS_CALL_FLAGS_NONE, ms, nullptr, &err);
  }
  if (reply == nullptr) {
    if (err != nullptr) g_dbus_error_strip_remote_error(err);
    return Error(fmt::format("{}.{}: {}", iface, method, take_error(err)));
  }
  return Variant(reply);
}

Result<Variant> Bus::property(const char* dest, const char* path, const char* iface,
                              const char* name) {
  auto r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", iface, name), "(v)");
  if (!r) return r.error();
  GVariant* inner = nullptr;
  g_variant_get(r->get(), "(v)", &inner);
  return Variant(inner);
}

bool Bus::has_owner(const char* name) {
  auto r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r->get(), "(b)", &has);
  return has;
}

namespace {
void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, gpointer data) {
  (*static_cast<Bus::SignalHandler*>(data))(params);
}
void free_handler(gpointer data) { delete static_cast<Bus::SignalHandler*>(data); }
}  // namespace

Subscription Bus::subscribe(const char* sender, const char* iface, const char* member,
                            const char* path, SignalHandler handler) {
  // GDBus dispatches a signal to the main context that was the thread's default when it was
  // subscribed, and only the thread running a context may make it its default: so the
  // subscription is made on the bus thread.
  struct Job {
    GDBusConnection* conn;
    const char *sender, *iface, *member, *path;
    SignalHandler* handler;
    std::promise<guint> id;
  } job{conn_, sender, iface, member, path, new SignalHandler(std::move(handler)), {}};
  auto id = job.id.get_future();
  run_on_bus_thread(ctx_, [&job] {
    job.id.set_value(g_dbus_connection_signal_subscribe(job.conn, job.sender, job.iface, job.member,
                                                        job.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        on_signal, job.handler, free_handler));
  });
  return Subscription(conn_, id.get());
}

Result<Variant> Bus::portal_request(
    const char* iface, const char* method,
    const std::function<GVariant*(const std::string& token)>& build_args,
    std::chrono::milliseconds timeout, const std::string& refused_text) {
  const std::string token = next_token();
  const std::string request_path =
      fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender_token(), token);
  struct Answer {
    std::uint32_t code = 2;
    Variant results;
  };
  auto promise = std::make_shared<std::promise<Answer>>();
  auto done = std::make_shared<std::once_flag>();
  auto future = promise->get_future();
  // Subscribed before the call: the response can come before the call returns.
  Subscription sub = subscribe("org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                               "Response", request_path.c_str(), [promise, done](GVariant* params) {
                                 std::call_once(*done, [&] {
                                   Answer a;
                                   GVariant* results = nullptr;
                                   g_variant_get(params, "(u@a{sv})", &a.code, &results);
                                   a.results = Variant(results);
                                   promise->set_value(std::move(a));
                                 });
                               });
  auto called = call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", iface,
                     method, build_args(token), "(o)");
  if (!called) return called.error();
  if (future.wait_for(timeout) != std::future_status::ready) {
    // Withdraw the request (closes a dialog still showing).
    const gchar* handle = nullptr;
    g_variant_get(called->get(), "(&o)", &handle);
    (void)call("org.freedesktop.portal.Desktop", handle, "org.freedesktop.portal.Request", "Close",
               nullptr, nullptr);
    return Error(fmt::format("{}.{}: 桌面门户 {} 秒内没有回应", iface, method,
                             std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  }
  Answer a = future.get();
  if (a.code == 1) return Error(fmt::format("{}（{}.{}: cancelled）", refused_text, iface, method));
  if (a.code != 0) {
    return Error(fmt::format("{}.{}: 桌面门户回应 {}（失败）", iface, method, a.code));
  }
  return std::move(a.results);
}

}  // namespace zarvo::platform::dbus
