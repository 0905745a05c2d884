#include "protocol/json_io.h"

namespace zarvo::protocol {

namespace {

// No valid JSON text holds a raw NUL byte (inside strings it must be escaped), but nlohmann's
// lexer takes one for the end of the input and would accept "{...}\0anything".
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<json> read_json(std::string_view text) {
  if (has_nul(text)) return std::nullopt;
  json value = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<json> read_json_or_error(std::string_view text) {
  if (has_nul(text)) return Error("JSON parse error: NUL byte in the text");
  try {
    return json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return Error(e.what());
  }
}

std::string write_json(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string_view message_type(const json& value) {
  const std::string* t = string_member(value, "t");
  return t ? std::string_view(*t) : std::string_view();
}

const std::string* string_member(const json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace zarvo::protocol
