// The local keyboard (Qt key events on X11) as the host expects it: macOS virtual key codes
// (kVK_*, positions on an ANSI keyboard) and CGEventFlags modifier bits. The host turns each code
// back into the symbol printed on that key of a US keyboard, so this table is the inverse of the
// host's: a key names the position that carries its symbol on a US keyboard, and shifted symbols
// ("!", "{", ...) name the key they are typed on, with Shift in the flags.
//
// Local modifiers: Ctrl is Control, Alt is Option, the Super ("Windows") key is Command.
#pragma once

#include <Qt>
#include <QtGlobal>
#include <optional>
#include <span>

namespace session {

struct KeyEntry {
  int qtKey;       // Qt::Key
  bool keypad;     // the key sits on the keypad (Qt::KeypadModifier)
  quint16 macKey;  // kVK_* code
};

// The translation table (for tests and diagnostics): each (qtKey, keypad) appears once.
std::span<const KeyEntry> keyTable();

// The Mac key code of a key event: `qtKey` and `mods` as Qt reports them, `nativeKeysym` the X11
// keysym (QKeyEvent::nativeVirtualKey, 0 when unknown), which tells right-hand modifier keys from
// left-hand ones. None for keys the host has no code for.
std::optional<quint16> macKeyCode(int qtKey, Qt::KeyboardModifiers mods, quint32 nativeKeysym);

// CGEventFlags bits of Qt modifiers: Shift, Control (Ctrl), Option (Alt), Command (Meta/Super),
// NumericPad (Keypad). Caps Lock is not among Qt's modifiers; the view tracks it itself.
quint64 macFlags(Qt::KeyboardModifiers mods);

}  // namespace session
