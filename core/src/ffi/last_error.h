// The calling thread's last failure text behind zvo_last_error. Every exported function that
// fails records why, in the words its standard-error line uses (the reason without the prefix).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo::ffi {

// Records `text` as this thread's last failure.
void set_last_error(std::string_view text);
// This thread's last failure ("" before the first one).
const std::string& last_error();

// Records `text` and returns -1: `return fail("...")` in an exported function.
std::int32_t fail(std::string_view text);

}  // namespace zarvo::ffi
