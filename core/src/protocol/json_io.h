// Reading and writing the JSON texts of both channels without exceptions.
// Every object is written by nlohmann's default object type (a std::map), so members come out in
// name order, which is the order our peers' general writers use as well.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zarvo::protocol {

using json = nlohmann::json;

// One JSON value: white space around it is allowed, anything else makes the text unreadable.
// Invalid UTF-8, numbers out of the range of a double and bad surrogate escapes are unreadable.
std::optional<json> read_json(std::string_view text);
// The same, with the reader's error text (the controller's connect fails with it).
Result<json> read_json_or_error(std::string_view text);

// Compact text; invalid UTF-8 inside strings is written as U+FFFD instead of throwing.
std::string write_json(const json& value);

// The member `t` when value is an object and `t` a string; "" otherwise.
std::string_view message_type(const json& value);

// A member when it is a string; nullptr otherwise (missing, another type, or value not an object).
const std::string* string_member(const json& value, std::string_view name);

}  // namespace zarvo::protocol
