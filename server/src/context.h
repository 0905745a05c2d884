// What the protocol handlers share: settings, clock, store, limits and the blocking pool.
// Everything here except the pool is touched on the network thread only.
#pragma once

#include "clock.h"
#include "config.h"
#include "connections.h"
#include "rate_limit.h"
#include "store.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

namespace zarvo::server {

namespace asio = boost::asio;

class Signaling;

class HashQueue;
class LogStore;

struct Context {
  Context();
  ~Context();

  ServerConfig cfg;
  std::shared_ptr<Clock> clock;
  std::unique_ptr<Store> store;
  asio::thread_pool* pool = nullptr;     // password hashing (through `hashes`)
  asio::thread_pool* io_pool = nullptr;  // file writes (log upload)
  Signaling* signaling = nullptr;
  std::unique_ptr<HashQueue> hashes;
  std::unique_ptr<LogStore> logs;
  std::unique_ptr<Connections> connections;
  RateLimiter device_limits;
  RateLimiter login_limits;
  // Per source address: failed signaling requests, new device records, log uploads and their
  // bytes (see ServerConfig).
  SlidingBudget failed_requests{{}};
  SlidingBudget new_devices{{}};
  SlidingBudget log_uploads{{}};
  SlidingBudget log_bytes{{}};
  int log_uploads_reading = 0;  // log bodies being read now
  // A hash checked when a login names an unknown user, so that such a login takes as long as one
  // with a wrong password.
  std::string dummy_hash;

  // Sets the limits above from cfg (after cfg is filled in).
  void apply_limits();
};

// Runs f() on the blocking pool and completes on the caller's executor with its result:
//   auto job = [...] { ... };
//   R r = co_await on_pool(pool, std::move(job));
// Callers name the function object first: GCC 12 may relocate a lambda temporary that appears
// inside a co_await expression bit by bit, which breaks the strings it captured.
template <class Fn, class Token = const asio::use_awaitable_t<>&>
auto on_pool(asio::thread_pool& pool, Fn&& f, Token&& token = asio::use_awaitable) {
  using F = std::decay_t<Fn>;
  using R = std::invoke_result_t<F&>;
  return asio::async_initiate<Token, void(R)>(
      [&pool](auto handler, F fn) {
        auto home = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(pool, [handler = std::move(handler), fn = std::move(fn), home]() mutable {
          R result = fn();
          asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      token, F(std::forward<Fn>(f)));
}

}  // namespace zarvo::server
