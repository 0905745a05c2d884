#include "lib/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

namespace zarvo {
namespace {
thread_local bool t_is_worker = false;

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime()
    : io_(static_cast<int>(worker_count())),
      guard_(asio::make_work_guard(io_)),
      blocking_(std::max(4u, worker_count() * 2)) {
  for (unsigned i = 0; i < worker_count(); ++i) {
    std::thread([this] {
      t_is_worker = true;
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          // A task that lets an exception escape must not take the worker with it.
          std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
        }
      }
    }).detach();
  }
}

Runtime& Runtime::get() {
  static Runtime* rt = [] {
    try {
      return new Runtime();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fatal: the async runtime could not be created: %s\n", e.what());
      std::abort();
    }
  }();
  return *rt;
}

bool Runtime::on_worker_thread() const { return t_is_worker; }

}  // namespace zarvo
