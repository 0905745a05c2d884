// A registered shell callback (function pointer + opaque context) and its delivery rules:
// - the callback is called without any core lock held, on the delivering (core) thread;
// - two deliveries of one slot never overlap: a second deliverer waits for the first instead of
//   dropping its message;
// - a registration made while a delivery runs (also from inside the callback) is kept, and a
//   registration changed from another thread waits until the running delivery has returned, so
//   once set(nullptr, ...) returns no call with the old context is running or will start.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/text.h"

namespace zarvo {

using MessageFn = void (*)(void* ctx, const char* text);
using FrameFn = void (*)(void* ctx, std::uint32_t width, std::uint32_t height,
                         const std::uint8_t* bgra, std::uint32_t bytes_per_row);

template <class Fn>
class CallbackSlot {
 public:
  void set(Fn fn, void* ctx) {
    std::unique_lock lock(m_);
    if (busy_ && busy_thread_ != std::this_thread::get_id()) {
      cv_.wait(lock, [&] { return !busy_; });
    }
    fn_ = fn;
    ctx_ = ctx;
  }

  bool empty() const {
    std::lock_guard lock(m_);
    return fn_ == nullptr;
  }

  // Calls the callback with args; false when none is registered (the message is dropped).
  template <class... Args>
  bool deliver(Args... args) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(m_);
    if (busy_ && busy_thread_ == me) return false;  // from inside the callback itself
    cv_.wait(lock, [&] { return !busy_; });
    if (fn_ == nullptr) return false;
    Fn fn = fn_;
    void* ctx = ctx_;
    busy_ = true;
    busy_thread_ = me;
    lock.unlock();
    fn(ctx, args...);
    lock.lock();
    busy_ = false;
    lock.unlock();
    cv_.notify_all();
    return true;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  Fn fn_ = nullptr;
  void* ctx_ = nullptr;
  bool busy_ = false;
  std::thread::id busy_thread_;
};

// Delivers a text message: NUL-terminated copy, empty when the text contains a NUL byte.
inline bool deliver_text(CallbackSlot<MessageFn>& slot, std::string_view text) {
  std::string copy = callback_text(text);
  return slot.deliver(copy.c_str());
}

}  // namespace zarvo
