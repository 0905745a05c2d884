#include "input/keymap.h"

#include <algorithm>
#include <array>

namespace zarvo::input {
namespace {

// macOS virtual key code -> keysym, sorted by code. Codes from the Carbon kVK_* constants; keysym
// values from the X11 keysym list (letters and digits are their ASCII values).
constexpr std::array kTable = std::to_array<MacKey>({
    {0x00, 'a'},         // kVK_ANSI_A
    {0x01, 's'},         // S
    {0x02, 'd'},         // D
    {0x03, 'f'},         // F
    {0x04, 'h'},         // H
    {0x05, 'g'},         // G
    {0x06, 'z'},         // Z
    {0x07, 'x'},         // X
    {0x08, 'c'},         // C
    {0x09, 'v'},         // V
    {0x0A, 0xa7},        // kVK_ISO_Section: section
    {0x0B, 'b'},         // B
    {0x0C, 'q'},         // Q
    {0x0D, 'w'},         // W
    {0x0E, 'e'},         // E
    {0x0F, 'r'},         // R
    {0x10, 'y'},         // Y
    {0x11, 't'},         // T
    {0x12, '1'},         // 1
    {0x13, '2'},         // 2
    {0x14, '3'},         // 3
    {0x15, '4'},         // 4
    {0x16, '6'},         // 6
    {0x17, '5'},         // 5
    {0x18, '='},         // Equal
    {0x19, '9'},         // 9
    {0x1A, '7'},         // 7
    {0x1B, '-'},         // Minus
    {0x1C, '8'},         // 8
    {0x1D, '0'},         // 0
    {0x1E, ']'},         // RightBracket
    {0x1F, 'o'},         // O
    {0x20, 'u'},         // U
    {0x21, '['},         // LeftBracket
    {0x22, 'i'},         // I
    {0x23, 'p'},         // P
    {0x24, 0xff0d},      // Return
    {0x25, 'l'},         // L
    {0x26, 'j'},         // J
    {0x27, '\''},        // Quote: apostrophe
    {0x28, 'k'},         // K
    {0x29, ';'},         // Semicolon
    {0x2A, '\\'},        // Backslash
    {0x2B, ','},         // Comma
    {0x2C, '/'},         // Slash
    {0x2D, 'n'},         // N
    {0x2E, 'm'},         // M
    {0x2F, '.'},         // Period
    {0x30, 0xff09},      // Tab
    {0x31, ' '},         // Space
    {0x32, '`'},         // Grave
    {0x33, 0xff08},      // Delete (the backspace key): BackSpace
    {0x35, 0xff1b},      // Escape
    {0x36, 0xffec},      // RightCommand: Super_R
    {0x37, 0xffeb},      // Command: Super_L
    {0x38, 0xffe1},      // Shift: Shift_L
    {0x39, 0xffe5},      // CapsLock
    {0x3A, 0xffe9},      // Option: Alt_L
    {0x3B, 0xffe3},      // Control: Control_L
    {0x3C, 0xffe2},      // RightShift: Shift_R
    {0x3D, 0xffea},      // RightOption: Alt_R
    {0x3E, 0xffe4},      // RightControl: Control_R
    {0x40, 0xffce},      // F17
    {0x41, 0xffae},      // KeypadDecimal: KP_Decimal
    {0x43, 0xffaa},      // KeypadMultiply: KP_Multiply
    {0x45, 0xffab},      // KeypadPlus: KP_Add
    {0x47, 0xff0b},      // KeypadClear: Clear
    {0x48, 0x1008ff13},  // VolumeUp: XF86AudioRaiseVolume
    {0x49, 0x1008ff11},  // VolumeDown: XF86AudioLowerVolume
    {0x4A, 0x1008ff12},  // Mute: XF86AudioMute
    {0x4B, 0xffaf},      // KeypadDivide: KP_Divide
    {0x4C, 0xff8d},      // KeypadEnter: KP_Enter
    {0x4E, 0xffad},      // KeypadMinus: KP_Subtract
    {0x4F, 0xffcf},      // F18
    {0x50, 0xffd0},      // F19
    {0x51, 0xffbd},      // KeypadEquals: KP_Equal
    {0x52, 0xffb0},      // Keypad0: KP_0
    {0x53, 0xffb1},      // Keypad1
    {0x54, 0xffb2},      // Keypad2
    {0x55, 0xffb3},      // Keypad3
    {0x56, 0xffb4},      // Keypad4
    {0x57, 0xffb5},      // Keypad5
    {0x58, 0xffb6},      // Keypad6
    {0x59, 0xffb7},      // Keypad7
    {0x5A, 0xffd1},      // F20
    {0x5B, 0xffb8},      // Keypad8
    {0x5C, 0xffb9},      // Keypad9
    {0x5D, 0xa5},        // JIS_Yen: yen
    {0x5E, '_'},         // JIS_Underscore: underscore
    {0x5F, 0xffac},      // JIS_KeypadComma: KP_Separator
    {0x60, 0xffc2},      // F5
    {0x61, 0xffc3},      // F6
    {0x62, 0xffc4},      // F7
    {0x63, 0xffc0},      // F3
    {0x64, 0xffc5},      // F8
    {0x65, 0xffc6},      // F9
    {0x66, 0xff30},      // JIS_Eisu: Eisu_toggle
    {0x67, 0xffc8},      // F11
    {0x68, 0xff27},      // JIS_Kana: Hiragana_Katakana
    {0x69, 0xffca},      // F13
    {0x6A, 0xffcd},      // F16
    {0x6B, 0xffcb},      // F14
    {0x6D, 0xffc7},      // F10
    {0x6E, 0xff67},      // ContextualMenu: Menu
    {0x6F, 0xffc9},      // F12
    {0x71, 0xffcc},      // F15
    {0x72, 0xff63},      // Help: Insert (see keymap.h)
    {0x73, 0xff50},      // Home
    {0x74, 0xff55},      // PageUp: Prior
    {0x75, 0xffff},      // ForwardDelete: Delete
    {0x76, 0xffc1},      // F4
    {0x77, 0xff57},      // End
    {0x78, 0xffbf},      // F2
    {0x79, 0xff56},      // PageDown: Next
    {0x7A, 0xffbe},      // F1
    {0x7B, 0xff51},      // LeftArrow: Left
    {0x7C, 0xff53},      // RightArrow: Right
    {0x7D, 0xff54},      // DownArrow: Down
    {0x7E, 0xff52},      // UpArrow: Up
});

constexpr bool sorted_and_unique() {
  for (std::size_t i = 1; i < kTable.size(); ++i) {
    if (kTable[i - 1].code >= kTable[i].code) return false;
  }
  return true;
}
static_assert(sorted_and_unique(), "key table must be sorted by code, one entry per code");

}  // namespace

Modifiers modifiers_from_flags(std::uint64_t flags) {
  Modifiers m;
  m.caps_lock = (flags & kFlagCapsLock) != 0;
  m.shift = (flags & kFlagShift) != 0;
  m.control = (flags & kFlagControl) != 0;
  m.alt = (flags & kFlagOption) != 0;
  m.super = (flags & kFlagCommand) != 0;
  m.num_lock = (flags & kFlagNumericPad) != 0;
  return m;
}

std::uint32_t mac_key_keysym(std::uint16_t code) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), code,
                             [](const MacKey& k, std::uint16_t c) { return k.code < c; });
  return (it != kTable.end() && it->code == code) ? it->keysym : 0;
}

std::span<const MacKey> mac_key_table() { return kTable; }

}  // namespace zarvo::input
