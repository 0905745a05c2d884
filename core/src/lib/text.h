// Text helpers of the C boundary: owned UTF-8 from C strings, output buffers, NUL handling.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvo {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by U+FFFD (the
// "substitution of maximal subparts" practice of Unicode, as most decoders do).
std::string utf8_lossy(std::string_view bytes);

// Owned UTF-8 copy of a NUL-terminated argument (pointer must not be null).
std::string cstr(const char* p);
// Optional argument: null gives the empty string; empty means absent to the callers.
std::string cstr_opt(const char* p);

// Writes text + NUL into buf only when text.size() + 1 <= cap. Returns whether it did.
bool write_out(char* buf, std::uint32_t cap, std::string_view text);

// The text handed to a callback: NUL-terminated copy, or empty when the text contains a NUL.
std::string callback_text(std::string_view text);

}  // namespace zarvo
