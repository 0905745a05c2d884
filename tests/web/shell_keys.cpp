// Prints, as JSON, what the desktop application sends for each physical key a browser names by
// KeyboardEvent.code (on a US layout), every Mac key code the application's table can send, and
// every code the host's injector knows. web/test/shell_keys.test.mjs compares the page's table
// with it.
#include <cstdio>
#include <set>

#include "input/keymap.h"
#include "session/key_translation.h"

namespace {

// Runs a table of physical keys through the application's own translation and prints the result as
// one line of JSON on standard output. Each kKeys row gives macKeyCode() the key, keypad flag and
// keysym that Qt would report, and the answer goes under "shell" by browser code. "shellCodes"
// then lists the codes the application's table can send, and "host" those in the injector's table.
// Nothing is compared here.
struct Physical {
  const char* code;       // KeyboardEvent.code
  // Not unique by itself: Digit1 and Numpad1 both carry Qt::Key_1 and differ only in the keypad
  // flag.
  int qtKey;              // what Qt reports for the key on a US layout, unshifted
  bool keypad;            // Qt::KeypadModifier
  // 0 for keys without a left and a right twin. Qt reports both Shift keys as Qt::Key_Shift, so
  // only this value separates ShiftLeft from ShiftRight.
  unsigned nativeKeysym;  // X11 keysym, where it tells left from right
};

// The standard X11 keysym values, written out so that no X header is needed.
constexpr unsigned kShiftL = 0xffe1, kShiftR = 0xffe2, kControlL = 0xffe3, kControlR = 0xffe4,
                   kAltL = 0xffe9, kAltR = 0xffea, kSuperL = 0xffeb, kSuperR = 0xffec;

// Each code becomes a key of the "shell" object and is printed without escaping, so it must be
// unique and free of quotes and backslashes. MetaLeft and OSLeft, like MetaRight and OSRight, are
// two browser names for one key and hold the same values. The main Enter is Qt::Key_Return, while
// the one on the keypad is Qt::Key_Enter.
const Physical kKeys[] = {
    {"KeyA", Qt::Key_A, false, 0},
    {"KeyB", Qt::Key_B, false, 0},
    {"KeyC", Qt::Key_C, false, 0},
    {"KeyD", Qt::Key_D, false, 0},
    {"KeyE", Qt::Key_E, false, 0},
    {"KeyF", Qt::Key_F, false, 0},
    {"KeyG", Qt::Key_G, false, 0},
    {"KeyH", Qt::Key_H, false, 0},
    {"KeyI", Qt::Key_I, false, 0},
    {"KeyJ", Qt::Key_J, false, 0},
    {"KeyK", Qt::Key_K, false, 0},
    {"KeyL", Qt::Key_L, false, 0},
    {"KeyM", Qt::Key_M, false, 0},
    {"KeyN", Qt::Key_N, false, 0},
    {"KeyO", Qt::Key_O, false, 0},
    {"KeyP", Qt::Key_P, false, 0},
    {"KeyQ", Qt::Key_Q, false, 0},
    {"KeyR", Qt::Key_R, false, 0},
    {"KeyS", Qt::Key_S, false, 0},
    {"KeyT", Qt::Key_T, false, 0},
    {"KeyU", Qt::Key_U, false, 0},
    {"KeyV", Qt::Key_V, false, 0},
    {"KeyW", Qt::Key_W, false, 0},
    {"KeyX", Qt::Key_X, false, 0},
    {"KeyY", Qt::Key_Y, false, 0},
    {"KeyZ", Qt::Key_Z, false, 0},
    {"Digit0", Qt::Key_0, false, 0},
    {"Digit1", Qt::Key_1, false, 0},
    {"Digit2", Qt::Key_2, false, 0},
    {"Digit3", Qt::Key_3, false, 0},
    {"Digit4", Qt::Key_4, false, 0},
    {"Digit5", Qt::Key_5, false, 0},
    {"Digit6", Qt::Key_6, false, 0},
    {"Digit7", Qt::Key_7, false, 0},
    {"Digit8", Qt::Key_8, false, 0},
    {"Digit9", Qt::Key_9, false, 0},
    {"Equal", Qt::Key_Equal, false, 0},
    {"Minus", Qt::Key_Minus, false, 0},
    {"BracketRight", Qt::Key_BracketRight, false, 0},
    {"BracketLeft", Qt::Key_BracketLeft, false, 0},
    {"Quote", Qt::Key_Apostrophe, false, 0},
    {"Semicolon", Qt::Key_Semicolon, false, 0},
    {"Backslash", Qt::Key_Backslash, false, 0},
    {"Comma", Qt::Key_Comma, false, 0},
    {"Slash", Qt::Key_Slash, false, 0},
    {"Period", Qt::Key_Period, false, 0},
    {"Backquote", Qt::Key_QuoteLeft, false, 0},
    {"Space", Qt::Key_Space, false, 0},
    // The key left of 1 on ISO Mac keyboards ("§"); browsers name it IntlBackslash.
    {"IntlBackslash", Qt::Key_section, false, 0},
    {"IntlYen", Qt::Key_yen, false, 0},
    {"Enter", Qt::Key_Return, false, 0},
    {"Tab", Qt::Key_Tab, false, 0},
    {"Backspace", Qt::Key_Backspace, false, 0},
    {"Escape", Qt::Key_Escape, false, 0},
    {"Delete", Qt::Key_Delete, false, 0},
    {"Insert", Qt::Key_Insert, false, 0},
    {"Home", Qt::Key_Home, false, 0},
    {"End", Qt::Key_End, false, 0},
    {"PageUp", Qt::Key_PageUp, false, 0},
    {"PageDown", Qt::Key_PageDown, false, 0},
    {"ArrowLeft", Qt::Key_Left, false, 0},
    {"ArrowRight", Qt::Key_Right, false, 0},
    {"ArrowDown", Qt::Key_Down, false, 0},
    {"ArrowUp", Qt::Key_Up, false, 0},
    {"ContextMenu", Qt::Key_Menu, false, 0},
    {"F1", Qt::Key_F1, false, 0},
    {"F2", Qt::Key_F2, false, 0},
    {"F3", Qt::Key_F3, false, 0},
    {"F4", Qt::Key_F4, false, 0},
    {"F5", Qt::Key_F5, false, 0},
    {"F6", Qt::Key_F6, false, 0},
    {"F7", Qt::Key_F7, false, 0},
    {"F8", Qt::Key_F8, false, 0},
    {"F9", Qt::Key_F9, false, 0},
    {"F10", Qt::Key_F10, false, 0},
    {"F11", Qt::Key_F11, false, 0},
    {"F12", Qt::Key_F12, false, 0},
    {"F13", Qt::Key_F13, false, 0},
    {"F14", Qt::Key_F14, false, 0},
    {"F15", Qt::Key_F15, false, 0},
    {"F16", Qt::Key_F16, false, 0},
    {"F17", Qt::Key_F17, false, 0},
    {"F18", Qt::Key_F18, false, 0},
    {"F19", Qt::Key_F19, false, 0},
    {"F20", Qt::Key_F20, false, 0},
    {"Numpad0", Qt::Key_0, true, 0},
    {"Numpad1", Qt::Key_1, true, 0},
    {"Numpad2", Qt::Key_2, true, 0},
    {"Numpad3", Qt::Key_3, true, 0},
    {"Numpad4", Qt::Key_4, true, 0},
    {"Numpad5", Qt::Key_5, true, 0},
    {"Numpad6", Qt::Key_6, true, 0},
    {"Numpad7", Qt::Key_7, true, 0},
    {"Numpad8", Qt::Key_8, true, 0},
    {"Numpad9", Qt::Key_9, true, 0},
    {"NumpadDecimal", Qt::Key_Period, true, 0},
    {"NumpadMultiply", Qt::Key_Asterisk, true, 0},
    {"NumpadAdd", Qt::Key_Plus, true, 0},
    {"NumpadDivide", Qt::Key_Slash, true, 0},
    {"NumpadEnter", Qt::Key_Enter, true, 0},
    {"NumpadSubtract", Qt::Key_Minus, true, 0},
    {"NumpadEqual", Qt::Key_Equal, true, 0},
    {"NumpadComma", Qt::Key_Comma, true, 0},
    {"ShiftLeft", Qt::Key_Shift, false, kShiftL},
    {"ShiftRight", Qt::Key_Shift, false, kShiftR},
    {"ControlLeft", Qt::Key_Control, false, kControlL},
    {"ControlRight", Qt::Key_Control, false, kControlR},
    {"AltLeft", Qt::Key_Alt, false, kAltL},
    {"AltRight", Qt::Key_Alt, false, kAltR},
    {"MetaLeft", Qt::Key_Meta, false, kSuperL},
    {"MetaRight", Qt::Key_Meta, false, kSuperR},
    {"OSLeft", Qt::Key_Meta, false, kSuperL},
    {"OSRight", Qt::Key_Meta, false, kSuperR},
    {"CapsLock", Qt::Key_CapsLock, false, 0},
    {"AudioVolumeUp", Qt::Key_VolumeUp, false, 0},
    {"AudioVolumeDown", Qt::Key_VolumeDown, false, 0},
    {"AudioVolumeMute", Qt::Key_VolumeMute, false, 0},
    {"Lang2", Qt::Key_Eisu_toggle, false, 0},
    {"Lang1", Qt::Key_Hiragana_Katakana, false, 0},
};

}  // namespace

int main() {
  std::printf("{\"shell\":{");
  // Empty before the first entry and a comma afterwards, so that no list starts or ends with a
  // comma, which JSON forbids.
  const char* sep = "";
  for (const Physical& k : kKeys) {
    // The keypad flag is the only modifier passed on. Shift and the like stay out, as the table
    // describes each key pressed alone.
    const Qt::KeyboardModifiers mods = k.keypad ? Qt::KeypadModifier : Qt::NoModifier;
    const auto mac = session::macKeyCode(k.qtKey, mods, k.nativeKeysym);
    // Tests whether there is a code, not whether it is nonzero: 0 is the Mac key code of the
    // letter A and must be printed as a number.
    if (mac) {
      std::printf("%s\"%s\":%u", sep, k.code, static_cast<unsigned>(*mac));
    } else {
      // A key without a translation is kept as null, so the reader can tell "the application sends
      // nothing" from "this key is not in the table".
      std::printf("%s\"%s\":null", sep, k.code);
    }
    sep = ",";
  }
  // A set, because several table entries may share one Mac code; the list comes out without
  // repeats and in rising order.
  std::set<unsigned> shellCodes;
  for (const session::KeyEntry& e : session::keyTable()) shellCodes.insert(e.macKey);
  // The right-hand modifiers, which the table reaches through the keysym.
  for (unsigned c : {0x36u, 0x3Cu, 0x3Du, 0x3Eu}) shellCodes.insert(c);
  std::printf("},\"shellCodes\":[");
  // Reset for the new array, which would otherwise open with a comma; the same is done before the
  // "host" list.
  sep = "";
  for (unsigned c : shellCodes) {
    std::printf("%s%u", sep, c);
    sep = ",";
  }
  std::printf("],\"host\":[");
  sep = "";
  // Printed straight from the injector's table, so order and any repeats are the table's own,
  // unlike the sorted set above.
  for (const zarvo::input::MacKey& k : zarvo::input::mac_key_table()) {
    std::printf("%s%u", sep, static_cast<unsigned>(k.code));
    sep = ",";
  }
  std::printf("]}\n");
  return 0;
}
