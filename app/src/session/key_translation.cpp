/*
 * Turns a Qt key event into the Mac key code and flag bits that go to the host. A key code is
 * looked up in three steps: the X11 keysym settles right-hand modifiers, then a keypad entry is
 * tried if the event carries the keypad modifier, then the main entry. Flags are computed
 * separately from the Qt modifiers alone, so a caller needs both functions to describe a key
 * press. The table is constant and nothing here keeps state between calls.
 */
#include "session/key_translation.h"

#include <array>

#include "session/input_text.h"

namespace session {
namespace {

// Keys by Qt::Key, the keypad ones marked. Codes from the Carbon kVK_* constants.
constexpr auto kKeys = std::to_array<KeyEntry>({
    // letters
    {Qt::Key_A, false, 0x00},
    {Qt::Key_S, false, 0x01},
    {Qt::Key_D, false, 0x02},
    {Qt::Key_F, false, 0x03},
    {Qt::Key_H, false, 0x04},
    {Qt::Key_G, false, 0x05},
    {Qt::Key_Z, false, 0x06},
    {Qt::Key_X, false, 0x07},
    {Qt::Key_C, false, 0x08},
    {Qt::Key_V, false, 0x09},
    {Qt::Key_B, false, 0x0B},
    {Qt::Key_Q, false, 0x0C},
    {Qt::Key_W, false, 0x0D},
    {Qt::Key_E, false, 0x0E},
    {Qt::Key_R, false, 0x0F},
    {Qt::Key_Y, false, 0x10},
    {Qt::Key_T, false, 0x11},
    {Qt::Key_O, false, 0x1F},
    {Qt::Key_U, false, 0x20},
    {Qt::Key_I, false, 0x22},
    {Qt::Key_P, false, 0x23},
    {Qt::Key_L, false, 0x25},
    {Qt::Key_J, false, 0x26},
    {Qt::Key_K, false, 0x28},
    {Qt::Key_N, false, 0x2D},
    {Qt::Key_M, false, 0x2E},
    // digits of the main block
    {Qt::Key_1, false, 0x12},
    {Qt::Key_2, false, 0x13},
    {Qt::Key_3, false, 0x14},
    {Qt::Key_4, false, 0x15},
    {Qt::Key_5, false, 0x17},
    {Qt::Key_6, false, 0x16},
    {Qt::Key_7, false, 0x1A},
    {Qt::Key_8, false, 0x1C},
    {Qt::Key_9, false, 0x19},
    {Qt::Key_0, false, 0x1D},
    // punctuation
    {Qt::Key_Equal, false, 0x18},
    {Qt::Key_Minus, false, 0x1B},
    {Qt::Key_BracketRight, false, 0x1E},
    {Qt::Key_BracketLeft, false, 0x21},
    {Qt::Key_Apostrophe, false, 0x27},
    {Qt::Key_Semicolon, false, 0x29},
    {Qt::Key_Backslash, false, 0x2A},
    {Qt::Key_Comma, false, 0x2B},
    {Qt::Key_Slash, false, 0x2C},
    {Qt::Key_Period, false, 0x2F},
    {Qt::Key_QuoteLeft, false, 0x32},
    {Qt::Key_Space, false, 0x31},
    {Qt::Key_section, false, 0x0A},
    {Qt::Key_yen, false, 0x5D},
    // shifted symbols of a US keyboard: the key they are typed on
    {Qt::Key_Exclam, false, 0x12},
    {Qt::Key_At, false, 0x13},
    {Qt::Key_NumberSign, false, 0x14},
    {Qt::Key_Dollar, false, 0x15},
    {Qt::Key_Percent, false, 0x17},
    {Qt::Key_AsciiCircum, false, 0x16},
    {Qt::Key_Ampersand, false, 0x1A},
    {Qt::Key_Asterisk, false, 0x1C},
    {Qt::Key_ParenLeft, false, 0x19},
    {Qt::Key_ParenRight, false, 0x1D},
    {Qt::Key_Underscore, false, 0x1B},
    {Qt::Key_Plus, false, 0x18},
    {Qt::Key_BraceLeft, false, 0x21},
    {Qt::Key_BraceRight, false, 0x1E},
    {Qt::Key_Bar, false, 0x2A},
    {Qt::Key_Colon, false, 0x29},
    {Qt::Key_QuoteDbl, false, 0x27},
    {Qt::Key_Less, false, 0x2B},
    {Qt::Key_Greater, false, 0x2F},
    {Qt::Key_Question, false, 0x2C},
    {Qt::Key_AsciiTilde, false, 0x32},
    // editing and navigation
    {Qt::Key_Return, false, 0x24},
    {Qt::Key_Tab, false, 0x30},
    {Qt::Key_Backtab, false, 0x30},
    {Qt::Key_Backspace, false, 0x33},
    {Qt::Key_Escape, false, 0x35},
    {Qt::Key_Delete, false, 0x75},
    {Qt::Key_Insert, false, 0x72},  // the host posts Help as Insert
    {Qt::Key_Home, false, 0x73},
    {Qt::Key_End, false, 0x77},
    {Qt::Key_PageUp, false, 0x74},
    {Qt::Key_PageDown, false, 0x79},
    {Qt::Key_Left, false, 0x7B},
    {Qt::Key_Right, false, 0x7C},
    {Qt::Key_Down, false, 0x7D},
    {Qt::Key_Up, false, 0x7E},
    {Qt::Key_Menu, false, 0x6E},
    // function keys
    {Qt::Key_F1, false, 0x7A},
    {Qt::Key_F2, false, 0x78},
    {Qt::Key_F3, false, 0x63},
    {Qt::Key_F4, false, 0x76},
    {Qt::Key_F5, false, 0x60},
    {Qt::Key_F6, false, 0x61},
    {Qt::Key_F7, false, 0x62},
    {Qt::Key_F8, false, 0x64},
    {Qt::Key_F9, false, 0x65},
    {Qt::Key_F10, false, 0x6D},
    {Qt::Key_F11, false, 0x67},
    {Qt::Key_F12, false, 0x6F},
    {Qt::Key_F13, false, 0x69},
    {Qt::Key_F14, false, 0x6B},
    {Qt::Key_F15, false, 0x71},
    {Qt::Key_F16, false, 0x6A},
    {Qt::Key_F17, false, 0x40},
    {Qt::Key_F18, false, 0x4F},
    {Qt::Key_F19, false, 0x50},
    {Qt::Key_F20, false, 0x5A},
    // keypad (Num Lock on; with it off X reports the navigation keys, which fall back above)
    {Qt::Key_0, true, 0x52},
    {Qt::Key_1, true, 0x53},
    {Qt::Key_2, true, 0x54},
    {Qt::Key_3, true, 0x55},
    {Qt::Key_4, true, 0x56},
    {Qt::Key_5, true, 0x57},
    {Qt::Key_6, true, 0x58},
    {Qt::Key_7, true, 0x59},
    {Qt::Key_8, true, 0x5B},
    {Qt::Key_9, true, 0x5C},
    {Qt::Key_Period, true, 0x41},
    {Qt::Key_Asterisk, true, 0x43},
    {Qt::Key_Plus, true, 0x45},
    {Qt::Key_Slash, true, 0x4B},
    {Qt::Key_Enter, true, 0x4C},
    {Qt::Key_Minus, true, 0x4E},
    {Qt::Key_Equal, true, 0x51},
    {Qt::Key_Comma, true, 0x5F},
    {Qt::Key_Clear, true, 0x47},
    // modifiers (left-hand codes; right-hand ones come from the keysym)
    {Qt::Key_Shift, false, 0x38},
    {Qt::Key_Control, false, 0x3B},
    {Qt::Key_Alt, false, 0x3A},
    {Qt::Key_AltGr, false, 0x3D},
    {Qt::Key_Meta, false, 0x37},
    {Qt::Key_Super_L, false, 0x37},
    {Qt::Key_Super_R, false, 0x36},
    {Qt::Key_CapsLock, false, 0x39},
    // media and input-method keys the host knows
    {Qt::Key_VolumeUp, false, 0x48},
    {Qt::Key_VolumeDown, false, 0x49},
    {Qt::Key_VolumeMute, false, 0x4A},
    {Qt::Key_Eisu_toggle, false, 0x66},
    {Qt::Key_Hiragana_Katakana, false, 0x68},
});

// X11 keysyms of the right-hand modifier keys.
constexpr quint32 kShiftR = 0xffe2, kControlR = 0xffe4, kAltR = 0xffea, kMetaR = 0xffe8,
                  kSuperR = 0xffec;

// Scans the table from the start and needs both fields to match, so a keypad key is not found when
// asked for as a main-block key. The pointer leads into the static table and stays valid for the
// whole run; null means no entry.
const KeyEntry* find(int qtKey, bool keypad) {
  for (const KeyEntry& e : kKeys) {
    if (e.qtKey == qtKey && e.keypad == keypad) return &e;
  }
  return nullptr;
}

}  // namespace

// The span views static storage, so callers may keep it without copying.
std::span<const KeyEntry> keyTable() { return kKeys; }

std::optional<quint16> macKeyCode(int qtKey, Qt::KeyboardModifiers mods, quint32 nativeKeysym) {
  // The keysym has to be tested before the table. Qt reports both Shift keys as Qt::Key_Shift, for
  // which the table holds the left-hand code 0x38; keysym 0xffe2 yields 0x3C instead. A keysym of
  // 0, or one not listed here, falls through to the lookup by Qt key.
  switch (nativeKeysym) {
    case kShiftR:
      return 0x3C;
    case kControlR:
      return 0x3E;
    case kAltR:
      return 0x3D;
    case kMetaR:
    case kSuperR:
      return 0x36;
    default:
      break;
  }
  // Letters arrive upper-case whatever the Shift state; Qt has no lower-case key values.
  const bool keypad = mods.testFlag(Qt::KeypadModifier);
  // With the keypad modifier, Qt::Key_1 gives 0x53, and without it 0x12. Qt::Key_Left has no
  // keypad entry, so a keypad arrow takes the second lookup and gives 0x7B. The fallback runs one
  // way: Qt::Key_Enter is listed for the keypad alone and yields nothing when the modifier is
  // absent.
  const KeyEntry* e = keypad ? find(qtKey, true) : nullptr;
  if (e == nullptr) e = find(qtKey, false);
  // An unknown key must be an empty optional and not 0, because 0 is the valid code of the letter
  // A.
  if (e == nullptr) return std::nullopt;
  return e->macKey;
}

// Each modifier adds its own bit, so they combine freely: Ctrl with Shift gives 0x40000 | 0x20000
// = 0x60000. The numeric pad bit 0x200000 lies outside kKeyFlagMask (0x1E0000), so applying that
// mask drops it.
quint64 macFlags(Qt::KeyboardModifiers mods) {
  quint64 f = 0;
  if (mods.testFlag(Qt::ShiftModifier)) f |= kFlagShift;
  if (mods.testFlag(Qt::ControlModifier)) f |= kFlagControl;
  if (mods.testFlag(Qt::AltModifier)) f |= kFlagOption;
  if (mods.testFlag(Qt::MetaModifier)) f |= kFlagCommand;
  if (mods.testFlag(Qt::KeypadModifier)) f |= kFlagNumericPad;
  return f;
}

}  // namespace session
