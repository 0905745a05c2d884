// Small text checks shared by the protocol handlers.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo::server {

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);
// Number of code points of well-formed UTF-8.
std::size_t utf8_length(std::string_view text);
// At most max_bytes bytes of text, cut at a code point boundary.
std::string utf8_truncate(std::string_view text, std::size_t max_bytes);
// Whether text contains a C0 control character or DEL.
bool has_control(std::string_view text);
// Removes spaces and tabs at both ends.
std::string trim_blank(std::string_view text);

// The member `key` of a JSON object when it is a string, else the empty string.
std::string json_str(const nlohmann::json& obj, const char* key);
// Whether the member `key` is present and is not a string (a malformed message).
bool json_non_string(const nlohmann::json& obj, const char* key);

}  // namespace zarvo::server
