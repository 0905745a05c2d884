// The process-wide asynchronous runtime (RT): one io_context served by one worker thread per
// processor core, plus a pool for blocking work (capture and encode loops, file reads).
// Created on first use and never destroyed, so no exit-time destructor races a worker.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

namespace zarvo {

namespace asio = boost::asio;

class Runtime {
 public:
  // The single runtime; concurrent first calls wait for the one that builds it. A runtime that
  // cannot be built ends the process with a message saying so.
  static Runtime& get();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  // Pool for work that blocks (grab + encode, reading files). Never run blocking work on io().
  asio::thread_pool& blocking() { return blocking_; }

  // True on one of the runtime's worker threads. Blocking calls into the core must not be made
  // from there (they would wait for work that needs the very thread they block).
  bool on_worker_thread() const;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
};

inline Runtime& RT() { return Runtime::get(); }

// Runs an awaitable to completion on RT from a thread outside the runtime and returns its result
// (exceptions from the coroutine are rethrown here).
template <class T>
T block_on(asio::awaitable<T> aw) {
  auto fut = asio::co_spawn(RT().executor(), std::move(aw), asio::use_future);
  return fut.get();
}

}  // namespace zarvo
