// A small layer over GDBus for the desktop's remote-desktop interfaces: a private session-bus
// connection with a thread of its own that runs the signal handlers, synchronous calls with a
// time limit, and the desktop portal's request/response pattern.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "lib/result.h"

namespace zarvo::platform::dbus {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Takes ownership of v, sinking a floating reference.
inline Variant own(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr); }

// A signal subscription; unsubscribes when destroyed.
class Subscription {
 public:
  Subscription() = default;
  Subscription(GDBusConnection* c, guint id) : conn_(c), id_(id) {}
  Subscription(Subscription&& o) noexcept : conn_(o.conn_), id_(std::exchange(o.id_, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept;
  ~Subscription();

 private:
  GDBusConnection* conn_ = nullptr;
  guint id_ = 0;
};

class Bus : public std::enable_shared_from_this<Bus> {
 public:
  // Opens a connection of its own to the session bus ($DBUS_SESSION_BUS_ADDRESS).
  static Result<std::shared_ptr<Bus>> connect_session();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  GDBusConnection* connection() const { return conn_; }
  // Our unique name with ':' dropped and '.' turned into '_', as the portal names request paths.
  std::string sender_token() const;

  // A method call. args may be floating (consumed) or null; reply_type e.g. "(o)", null for any.
  // With fds_out, the reply's file descriptors are returned there (the caller owns the list).
  Result<Variant> call(const char* dest, const char* path, const char* iface, const char* method,
                       GVariant* args, const char* reply_type,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5),
                       GUnixFDList** fds_out = nullptr);
  // A property through org.freedesktop.DBus.Properties.Get (the value, unwrapped).
  Result<Variant> property(const char* dest, const char* path, const char* iface, const char* name);
  // Whether a well-known name has an owner on the bus now.
  bool has_owner(const char* name);

  // The handler runs on the bus thread with the signal's parameters. sender, path may be null.
  // Not to be called from a handler (it waits for the bus thread).
  using SignalHandler = std::function<void(GVariant* params)>;
  Subscription subscribe(const char* sender, const char* iface, const char* member,
                         const char* path, SignalHandler handler);

  // One request of the desktop portal (org.freedesktop.portal.*): adds a fresh handle_token to
  // the options (the last argument, an a{sv} built by `build_args` from the token), calls, and
  // waits for the Request's Response. Returns the results dictionary; a response other than 0
  // fails with `refused_text` (1: the user said no) or a text naming the code, either naming the
  // request.
  Result<Variant> portal_request(
      const char* iface, const char* method,
      const std::function<GVariant*(const std::string& token)>& build_args,
      std::chrono::milliseconds timeout, const std::string& refused_text);
  // A fresh token for handle_token / session_handle_token.
  std::string next_token();

 private:
  Bus() = default;
  GDBusConnection* conn_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex token_mu_;
  unsigned token_counter_ = 0;
};

// Text of a GError, freed.
std::string take_error(GError* e);

}  // namespace zarvo::platform::dbus
