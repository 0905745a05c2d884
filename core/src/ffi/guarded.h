// Helpers of the exported functions: nothing may throw across the C boundary.
#pragma once

#include <exception>

#include "ffi/last_error.h"
#include "lib/log.h"

namespace zarvo::ffi {

// Runs f, mapping any escaping exception to `fallback` (a bug, but never a crash of the shell).
// The exception's text becomes the thread's last failure.
template <class F, class R>
R guarded(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    elogf("[core] unexpected failure: {}\n", e.what());
    try {
      set_last_error(std::string("内部错误: ") + e.what());
    } catch (...) {
    }
  } catch (...) {
    elogf("[core] unexpected failure\n");
    try {
      set_last_error("内部错误");
    } catch (...) {
    }
  }
  return fallback;
}

template <class F>
void guarded_void(F&& f) noexcept {
  guarded(0, [&] {
    f();
    return 0;
  });
}

}  // namespace zarvo::ffi
