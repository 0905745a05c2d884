// ControlEvent: the typed input, ping, clipboard and quality messages of the "ctl" data channel,
// and parse_event, which reads one.
//
// Type rules: a "number" field takes any JSON number and is read as a double; an "unsigned" field
// takes only a non-negative JSON integer within its width (a fraction such as 1920.5, and also a
// fraction-form whole number such as 1920.0 or 1e3, is a type error). Required fields must be
// present; a field with a default may be missing but, when present, must have the right type
// (null is a wrong type). Unknown members are ignored.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zarvo::protocol {

// "m": x and y are fractions (0..1) of the picture from the left and from the top.
struct Mouse {
  double x = 0;
  double y = 0;
  std::string action;       // "down" press, "up" release, anything else a move
  std::uint8_t button = 0;  // 0 left, 1 middle (other), 2 right
  bool operator==(const Mouse&) const = default;
};

// "s": the negated scrolling deltas of the controller's event.
struct Scroll {
  double dx = 0;
  double dy = 0;
  bool operator==(const Scroll&) const = default;
};

// "mk": a key event with the key code and modifier flags in the macOS layout.
struct MacKey {
  std::uint16_t key_code = 0;
  bool down = false;
  std::uint64_t flags = 0;
  bool operator==(const MacKey&) const = default;
};

// "p": the sender's clock in milliseconds since 1970-01-01 UTC.
struct Ping {
  double ts = 0;
  bool operator==(const Ping&) const = default;
};

// "clip": a clipboard text.
struct Clip {
  std::string text;
  bool operator==(const Clip&) const = default;
};

// "quality": the requested width limit in pixels (the host clamps it).
struct Quality {
  std::uint64_t width = 0;
  bool operator==(const Quality&) const = default;
};

using ControlEvent = std::variant<Mouse, Scroll, MacKey, Ping, Clip, Quality>;

// The event held by text, or nothing when the text is not exactly one JSON object (white space
// around it allowed), has no string `t`, has an unknown `t`, lacks a required field or has a
// field of the wrong type. Never throws.
std::optional<ControlEvent> parse_event(std::string_view text);
// The same for a text already read as JSON (nothing unless value is an object).
std::optional<ControlEvent> event_from_json(const nlohmann::json& value);

// Modifier bits a receiver applies from MacKey::flags: the device-independent modifiers
// (0x10000-0x800000) and the non-coalesced bit 0x100. Flags of 0 mean "no flags at all".
inline constexpr std::uint64_t kKeyFlagMask = 0xFF0100;
inline constexpr std::uint64_t applied_key_flags(std::uint64_t flags) {
  return flags & kKeyFlagMask;
}

}  // namespace zarvo::protocol
