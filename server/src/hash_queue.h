// Password hashing (argon2id: about a tenth of a second of a core per hash) behind a bounded queue
// in front of the blocking pool. At most `workers` jobs run at once; the others wait, in turns that
// go round the source addresses, so an address that sends many registrations or logins at once
// delays the others by at most one job of its own per turn. A job is refused at once (nullopt)
// when its address already has `per_address` jobs waiting or running, or when `max_waiting` jobs
// wait in all: the caller then answers "busy" instead of letting the queue grow without bound.
//
// Used on the network thread only (its executor is the only one that resumes the callers).
#pragma once

#include "context.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace zarvo::server {

struct HashQueueLimits {
  std::size_t workers = 2;       // jobs running at once (the pool's threads)
  std::size_t per_address = 2;   // waiting or running, per source address
  std::size_t max_waiting = 64;  // waiting, all addresses together
};

class HashQueue {
 public:
  HashQueue(asio::thread_pool& pool, HashQueueLimits limits) : pool_(pool), limits_(limits) {}
  HashQueue(const HashQueue&) = delete;
  HashQueue& operator=(const HashQueue&) = delete;

  // Runs job() on the pool when its turn comes; nullopt when refused, or when `wanted` says, once
  // the turn has come, that the answer is no longer needed (the client has gone).
  template <class Fn>
  asio::awaitable<std::optional<std::invoke_result_t<Fn&>>> run(std::string address, Fn job,
                                                                std::function<bool()> wanted = {}) {
    using R = std::invoke_result_t<Fn&>;
    {
      Entry& e = entries_[address];
      const bool must_wait = running_ >= limits_.workers;
      if (e.count >= limits_.per_address || (must_wait && waiting_ >= limits_.max_waiting)) {
        if (e.count == 0) entries_.erase(address);
        ++refused_;
        co_return std::nullopt;
      }
      ++e.count;
      if (must_wait) {
        auto ex = co_await asio::this_coro::executor;
        auto turn = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
        if (e.waiting.empty()) turns_.push_back(address);
        e.waiting.push_back(turn);
        ++waiting_;
        auto woken = turn->async_wait(asio::as_tuple(asio::use_awaitable));
        (void)co_await std::move(woken);  // cancelled by dispatch(): the turn has come
      } else {
        ++running_;
      }
    }
    std::optional<R> result;
    if (!wanted || wanted()) {
      auto job_on_pool = on_pool(pool_, std::move(job));
      result = co_await std::move(job_on_pool);
    }
    --running_;
    if (auto it = entries_.find(address);
        it != entries_.end() && --it->second.count == 0 && it->second.waiting.empty()) {
      entries_.erase(it);
    }
    dispatch();
    co_return result;
  }

  std::size_t running() const { return running_; }
  std::size_t waiting() const { return waiting_; }
  std::uint64_t refused() const { return refused_; }

 private:
  struct Entry {
    std::size_t count = 0;  // waiting or running
    std::deque<std::shared_ptr<asio::steady_timer>> waiting;
  };

  void dispatch() {
    while (running_ < limits_.workers && !turns_.empty()) {
      const std::string address = std::move(turns_.front());
      turns_.pop_front();
      auto it = entries_.find(address);
      if (it == entries_.end() || it->second.waiting.empty()) continue;
      auto turn = std::move(it->second.waiting.front());
      it->second.waiting.pop_front();
      if (!it->second.waiting.empty()) turns_.push_back(address);
      --waiting_;
      ++running_;
      turn->cancel();
    }
  }

  asio::thread_pool& pool_;
  const HashQueueLimits limits_;
  std::unordered_map<std::string, Entry> entries_;
  std::deque<std::string> turns_;  // addresses with waiting jobs, in turn order
  std::size_t running_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace zarvo::server
