// Watch signal: a single-value broadcast cell with change notification. Receivers wait for a
// change; dropping the last sender counts as a change that reports "sender gone". Used for the
// stop signals of the share runs and for a session's session_over.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zarvo {

namespace watch_detail {
namespace asio = boost::asio;
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  std::vector<std::weak_ptr<Channel>> waiters;

  explicit State(T v) : value(std::move(v)) {}

  void notify_locked(std::unique_lock<std::mutex>& lock) {
    auto list = std::move(waiters);
    waiters.clear();
    lock.unlock();
    cv.notify_all();
    for (auto& w : list) {
      if (auto ch = w.lock()) ch->try_send(boost::system::error_code{});
    }
  }
};

// Sender core; the shared handle below closes the signal when the last copy goes.
template <class T>
struct SenderCore {
  std::shared_ptr<State<T>> st;
  ~SenderCore() {
    if (!st) return;
    std::unique_lock lock(st->m);
    st->closed = true;
    st->version++;
    st->notify_locked(lock);
  }
};
}  // namespace watch_detail

template <class T>
class WatchReceiver;

// Copies share one sender; the signal closes when the last copy is destroyed.
template <class T>
class WatchSender {
 public:
  void send(T v) const {
    auto& st = core_->st;
    std::unique_lock lock(st->m);
    st->value = std::move(v);
    st->version++;
    st->notify_locked(lock);
  }
  // A new receiver that only sees changes made after this call.
  WatchReceiver<T> subscribe() const;
  T current() const {
    std::lock_guard lock(core_->st->m);
    return core_->st->value;
  }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  std::shared_ptr<watch_detail::SenderCore<T>> core_;
};

template <class T>
class WatchReceiver {
 public:
  // Value now, without marking it seen.
  T borrow() const {
    std::lock_guard lock(st_->m);
    return st_->value;
  }
  // Waits for a change after the last one this receiver saw. true: changed (read it with
  // borrow()); false: the sender is gone (and nothing will change any more).
  boost::asio::awaitable<bool> changed() {
    namespace asio = boost::asio;
    for (;;) {
      std::shared_ptr<watch_detail::Channel> ch;
      {
        std::lock_guard lock(st_->m);
        if (st_->version != seen_) {
          seen_ = st_->version;
          co_return !st_->closed;
        }
        if (st_->closed) co_return false;
        ch = std::make_shared<watch_detail::Channel>(co_await asio::this_coro::executor, 1);
        st_->waiters.push_back(ch);
      }
      boost::system::error_code ec;
      co_await ch->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    }
  }
  // Blocking form for threads outside the runtime. Returns like changed(); on timeout returns
  // true with has_changed() still false.
  bool wait_changed_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(st_->m);
    st_->cv.wait_for(lock, timeout, [&] { return st_->version != seen_ || st_->closed; });
    if (st_->version != seen_) {
      seen_ = st_->version;
      return !st_->closed;
    }
    return !st_->closed;
  }
  bool has_changed() const {
    std::lock_guard lock(st_->m);
    return st_->version != seen_;
  }
  bool sender_alive() const {
    std::lock_guard lock(st_->m);
    return !st_->closed;
  }

 private:
  template <class U>
  friend class WatchSender;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U initial);
  WatchReceiver(std::shared_ptr<watch_detail::State<T>> st, std::uint64_t seen)
      : st_(std::move(st)), seen_(seen) {}
  std::shared_ptr<watch_detail::State<T>> st_;
  std::uint64_t seen_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  std::lock_guard lock(core_->st->m);
  return WatchReceiver<T>(core_->st, core_->st->version);
}

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto st = std::make_shared<watch_detail::State<T>>(std::move(initial));
  WatchSender<T> tx;
  tx.core_ = std::make_shared<watch_detail::SenderCore<T>>();
  tx.core_->st = st;
  return {std::move(tx), WatchReceiver<T>(st, 0)};
}

}  // namespace zarvo
