// The controller sends macOS virtual key codes (kVK_*) and CGEventFlags bits. This header turns
// them into what a non-macOS backend can post: a keysym (X11/xkbcommon numbering, the de facto
// standard key symbol values) and a set of modifiers. Free of any window-system header.
//
// Choices made here:
// - Key codes are positional (the ANSI keyboard). We map each to the symbol printed on that key of
//   a US keyboard; the host's own layout then decides where that symbol lives.
// - Command is mapped to Super (Super_L / Super_R and the Super modifier), the faithful choice;
//   the shell's key-combination feature sends explicit keys, so no shortcut translation is done.
// - Option is Alt. Help (0x72, the key in the Insert position of extended keyboards) is Insert,
//   since X clients give the Help symbol no meaning. Fn (0x3F) has no counterpart and no keysym.
#pragma once

#include <cstdint>
#include <span>

namespace zarvo::input {

// CGEventFlags bits that the host applies: the device-independent modifier bits and the
// non-coalesced bit. Other bits of `f` are ignored.
inline constexpr std::uint64_t kFlagMask = 0xFF0100;
inline constexpr std::uint64_t kFlagCapsLock = 0x10000;
inline constexpr std::uint64_t kFlagShift = 0x20000;
inline constexpr std::uint64_t kFlagControl = 0x40000;
inline constexpr std::uint64_t kFlagOption = 0x80000;
inline constexpr std::uint64_t kFlagCommand = 0x100000;
inline constexpr std::uint64_t kFlagNumericPad = 0x200000;
inline constexpr std::uint64_t kFlagHelp = 0x400000;
inline constexpr std::uint64_t kFlagFn = 0x800000;
inline constexpr std::uint64_t kFlagNonCoalesced = 0x100;

// The modifier state a key is to be posted with. Help and Fn have no modifier outside macOS and
// are dropped; NumericPad becomes Num Lock, so keypad keys give digits as they do on a Mac.
struct Modifiers {
  bool caps_lock = false;
  bool shift = false;
  bool control = false;
  bool alt = false;    // Option
  bool super = false;  // Command
  bool num_lock = false;
  bool operator==(const Modifiers&) const = default;
};

// The flags applied to a key event. An f of 0 means "post the key as is"; any other f imposes
// exactly the modifiers of f & kFlagMask (so 0xFF imposes none).
constexpr std::uint64_t mask_flags(std::uint64_t f) { return f & kFlagMask; }

// Modifiers named by flags (callers pass masked flags; extra bits are ignored anyway).
Modifiers modifiers_from_flags(std::uint64_t flags);

struct MacKey {
  std::uint16_t code;    // kVK_* virtual key code
  std::uint32_t keysym;  // X11 keysym value
};

// Keysym of a macOS virtual key code, or 0 when the code has no counterpart.
std::uint32_t mac_key_keysym(std::uint16_t code);

// The whole table, sorted by code (for tests and diagnostics).
std::span<const MacKey> mac_key_table();

// Keysyms of the modifier keys, used by backends to find and press them.
namespace keysym {
inline constexpr std::uint32_t kShiftL = 0xffe1, kShiftR = 0xffe2;
inline constexpr std::uint32_t kControlL = 0xffe3, kControlR = 0xffe4;
inline constexpr std::uint32_t kCapsLock = 0xffe5;
inline constexpr std::uint32_t kMetaL = 0xffe7, kMetaR = 0xffe8;
inline constexpr std::uint32_t kAltL = 0xffe9, kAltR = 0xffea;
inline constexpr std::uint32_t kSuperL = 0xffeb, kSuperR = 0xffec;
inline constexpr std::uint32_t kNumLock = 0xff7f;
// Keypad keysyms (KP_Space .. KP_Equal); their second level is chosen by Num Lock, not Shift.
constexpr bool is_keypad(std::uint32_t ks) { return ks >= 0xff80 && ks <= 0xffbd; }
}  // namespace keysym

}  // namespace zarvo::input
