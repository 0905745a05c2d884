// Helpers of the exported functions: nothing may throw across the C boundary.
#pragma once

#include <exception>

#include "lib/log.h"

namespace zarvo::ffi {

// Runs f, mapping any escaping exception to `fallback` (a bug, but never a crash of the shell).
template <class F, class R>
R guarded(R fallback, F&& f) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    elogf("[core] unexpected failure: {}\n", e.what());
  } catch (...) {
    elogf("[core] unexpected failure\n");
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
