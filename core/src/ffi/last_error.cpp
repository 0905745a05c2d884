#include "ffi/last_error.h"

namespace zarvo::ffi {

namespace {
// One per thread, so a failure read right after the call is the one that call made, whatever
// other threads of the shell do meanwhile.
thread_local std::string t_last_error;
}  // namespace

void set_last_error(std::string_view text) { t_last_error.assign(text); }

const std::string& last_error() { return t_last_error; }

std::int32_t fail(std::string_view text) {
  set_last_error(text);
  return -1;
}

}  // namespace zarvo::ffi
