#include "protocol/control_event.h"

#include <cmath>
#include <limits>

#include "protocol/json_io.h"

namespace zarvo::protocol {
namespace {

// A field reader answers one of three ways: the value, "missing", or "wrong type".
enum class Field { ok, missing, bad };

Field read_number(const json& obj, std::string_view name, double& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return Field::missing;
  if (!it->is_number()) return Field::bad;
  // Integers beyond 2^64 arrive as doubles already; the reader refuses out-of-range literals, so
  // only a finite value can get here, but a non-finite one would have no JSON form to echo.
  const double v = it->get<double>();
  if (!std::isfinite(v)) return Field::bad;
  out = v;
  return Field::ok;
}

template <class U>
Field read_unsigned(const json& obj, std::string_view name, U& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return Field::missing;
  std::uint64_t v = 0;
  if (it->is_number_unsigned()) {
    v = it->get<std::uint64_t>();
  } else if (it->is_number_integer()) {
    // "-0" reads as a signed zero; every other signed integer here is negative.
    const std::int64_t s = it->get<std::int64_t>();
    if (s < 0) return Field::bad;
    v = static_cast<std::uint64_t>(s);
  } else {
    return Field::bad;  // fractions, strings, null, ...
  }
  if (v > std::numeric_limits<U>::max()) return Field::bad;
  out = static_cast<U>(v);
  return Field::ok;
}

Field read_string(const json& obj, std::string_view name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return Field::missing;
  if (!it->is_string()) return Field::bad;
  out = it->get<std::string>();
  return Field::ok;
}

Field read_bool(const json& obj, std::string_view name, bool& out) {
  auto it = obj.find(name);
  if (it == obj.end()) return Field::missing;
  if (!it->is_boolean()) return Field::bad;
  out = it->get<bool>();
  return Field::ok;
}

bool required(Field f) { return f == Field::ok; }
// A field with a default: missing keeps the default, a wrong type rejects the message.
bool defaulted(Field f) { return f != Field::bad; }

std::optional<ControlEvent> read_mouse(const json& o) {
  Mouse m;
  if (required(read_number(o, "x", m.x)) && required(read_number(o, "y", m.y)) &&
      required(read_string(o, "a", m.action)) && defaulted(read_unsigned(o, "b", m.button)))
    return m;
  return std::nullopt;
}

std::optional<ControlEvent> read_scroll(const json& o) {
  Scroll s;
  if (required(read_number(o, "dx", s.dx)) && defaulted(read_number(o, "dy", s.dy))) return s;
  return std::nullopt;
}

std::optional<ControlEvent> read_key(const json& o) {
  MacKey k;
  if (required(read_unsigned(o, "kc", k.key_code)) && required(read_bool(o, "down", k.down)) &&
      defaulted(read_unsigned(o, "f", k.flags)))
    return k;
  return std::nullopt;
}

std::optional<ControlEvent> read_ping(const json& o) {
  Ping p;
  if (required(read_number(o, "ts", p.ts))) return p;
  return std::nullopt;
}

std::optional<ControlEvent> read_clip(const json& o) {
  Clip c;
  if (required(read_string(o, "text", c.text))) return c;
  return std::nullopt;
}

std::optional<ControlEvent> read_quality(const json& o) {
  Quality q;
  if (required(read_unsigned(o, "w", q.width))) return q;
  return std::nullopt;
}

}  // namespace

std::optional<ControlEvent> parse_event(std::string_view text) {
  const std::optional<json> value = read_json(text);
  if (!value) return std::nullopt;
  return event_from_json(*value);
}

std::optional<ControlEvent> event_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string_view t = message_type(value);
  if (t == "m") return read_mouse(value);
  if (t == "s") return read_scroll(value);
  if (t == "mk") return read_key(value);
  if (t == "p") return read_ping(value);
  if (t == "clip") return read_clip(value);
  if (t == "quality") return read_quality(value);
  return std::nullopt;
}

}  // namespace zarvo::protocol
