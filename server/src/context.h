// What the protocol handlers share: settings, clock, store, limits and the blocking pool.
// Everything here except the pool is touched on the network thread only.
#pragma once

#include "clock.h"
#include "config.h"
#include "rate_limit.h"
#include "store.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <type_traits>

namespace zarvo::server {

namespace asio = boost::asio;

class Signaling;

struct Context {
  ServerConfig cfg;
  std::shared_ptr<Clock> clock;
  std::unique_ptr<Store> store;
  asio::thread_pool* pool = nullptr;
  Signaling* signaling = nullptr;
  RateLimiter device_limits;
  RateLimiter login_limits;
  // A hash checked when a login names an unknown user, so that such a login takes as long as one
  // with a wrong password.
  std::string dummy_hash;
};

// Runs f() on the blocking pool and resumes the caller on its own executor with the result.
// R must be default-constructible (asio's co_spawn needs it).
template <class F>
asio::awaitable<std::invoke_result_t<F>> on_pool(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  co_return co_await asio::co_spawn(
      pool, [f = std::move(f)]() -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
}

}  // namespace zarvo::server
