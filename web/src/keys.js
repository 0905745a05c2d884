// The local keyboard as the host expects it: macOS virtual key codes (positions on an ANSI
// keyboard) and CGEventFlags modifier bits. KeyboardEvent.code names a key by its position on a
// US keyboard whatever the local layout, which is exactly what the host's table reads back: the
// host types the symbol printed on that key of a US keyboard.
//
// Local modifiers: Ctrl is Control, Alt is Option, the Meta ("Windows" / Command) key is Command.

export const FLAG_CAPS_LOCK = 0x10000;
export const FLAG_SHIFT = 0x20000;
export const FLAG_CONTROL = 0x40000;
export const FLAG_OPTION = 0x80000;
export const FLAG_COMMAND = 0x100000;
export const FLAG_NUMERIC_PAD = 0x200000;
// The bits the controller sends with a key: Shift, Control, Option and Command.
export const KEY_FLAG_MASK = 0x1e0000;

// KeyboardEvent.code -> kVK_* code.
export const KEY_CODES = Object.freeze({
  // letters
  KeyA: 0x00, KeyS: 0x01, KeyD: 0x02, KeyF: 0x03, KeyH: 0x04, KeyG: 0x05, KeyZ: 0x06,
  KeyX: 0x07, KeyC: 0x08, KeyV: 0x09, KeyB: 0x0b, KeyQ: 0x0c, KeyW: 0x0d, KeyE: 0x0e,
  KeyR: 0x0f, KeyY: 0x10, KeyT: 0x11, KeyO: 0x1f, KeyU: 0x20, KeyI: 0x22, KeyP: 0x23,
  KeyL: 0x25, KeyJ: 0x26, KeyK: 0x28, KeyN: 0x2d, KeyM: 0x2e,
  // digits of the main block
  Digit1: 0x12, Digit2: 0x13, Digit3: 0x14, Digit4: 0x15, Digit5: 0x17, Digit6: 0x16,
  Digit7: 0x1a, Digit8: 0x1c, Digit9: 0x19, Digit0: 0x1d,
  // punctuation
  Equal: 0x18, Minus: 0x1b, BracketRight: 0x1e, BracketLeft: 0x21, Quote: 0x27,
  Semicolon: 0x29, Backslash: 0x2a, Comma: 0x2b, Slash: 0x2c, Period: 0x2f, Backquote: 0x32,
  Space: 0x31,
  // the extra keys of ISO and JIS keyboards
  IntlBackslash: 0x0a, IntlYen: 0x5d, IntlRo: 0x5e,
  // editing and navigation
  Enter: 0x24, Tab: 0x30, Backspace: 0x33, Escape: 0x35, Delete: 0x75,
  Insert: 0x72, // the host posts Help as Insert
  Home: 0x73, End: 0x77, PageUp: 0x74, PageDown: 0x79,
  ArrowLeft: 0x7b, ArrowRight: 0x7c, ArrowDown: 0x7d, ArrowUp: 0x7e, ContextMenu: 0x6e,
  // function keys
  F1: 0x7a, F2: 0x78, F3: 0x63, F4: 0x76, F5: 0x60, F6: 0x61, F7: 0x62, F8: 0x64, F9: 0x65,
  F10: 0x6d, F11: 0x67, F12: 0x6f, F13: 0x69, F14: 0x6b, F15: 0x71, F16: 0x6a, F17: 0x40,
  F18: 0x4f, F19: 0x50, F20: 0x5a,
  // keypad (Num Lock sits where a Mac keypad has Clear)
  Numpad0: 0x52, Numpad1: 0x53, Numpad2: 0x54, Numpad3: 0x55, Numpad4: 0x56, Numpad5: 0x57,
  Numpad6: 0x58, Numpad7: 0x59, Numpad8: 0x5b, Numpad9: 0x5c, NumpadDecimal: 0x41,
  NumpadMultiply: 0x43, NumpadAdd: 0x45, NumpadDivide: 0x4b, NumpadEnter: 0x4c,
  NumpadSubtract: 0x4e, NumpadEqual: 0x51, NumpadComma: 0x5f, NumLock: 0x47,
  // modifiers
  ShiftLeft: 0x38, ShiftRight: 0x3c, ControlLeft: 0x3b, ControlRight: 0x3e, AltLeft: 0x3a,
  AltRight: 0x3d, MetaLeft: 0x37, MetaRight: 0x36, OSLeft: 0x37, OSRight: 0x36, CapsLock: 0x39,
  // media and input-method keys the host knows
  AudioVolumeUp: 0x48, AudioVolumeDown: 0x49, AudioVolumeMute: 0x4a, Lang2: 0x66, Lang1: 0x68,
});

// The Mac key code of a KeyboardEvent.code, or undefined for keys the host has no code for.
export function macKeyCode(code) {
  return typeof code === 'string' && Object.hasOwn(KEY_CODES, code) ? KEY_CODES[code] : undefined;
}

// The flag bit a modifier key stands for (by Mac key code), 0 for other keys.
export function modifierFlagOf(macKey) {
  switch (macKey) {
    case 54: // right Command
    case 55: // left Command
      return FLAG_COMMAND;
    case 56: // left Shift
    case 60: // right Shift
      return FLAG_SHIFT;
    case 57: // Caps Lock
      return FLAG_CAPS_LOCK;
    case 58: // left Option
    case 61: // right Option
      return FLAG_OPTION;
    case 59: // left Control
    case 62: // right Control
      return FLAG_CONTROL;
    default:
      return 0;
  }
}

// CGEventFlags of a keyboard or mouse event's modifier state.
export function eventFlags(e) {
  let f = 0;
  if (e.shiftKey) f |= FLAG_SHIFT;
  if (e.ctrlKey) f |= FLAG_CONTROL;
  if (e.altKey) f |= FLAG_OPTION;
  if (e.metaKey) f |= FLAG_COMMAND;
  return f;
}

// Turns key events into the key messages of the control channel, as the native view does:
// - a key sends its code with the modifier flags of the moment, masked to Shift, Control, Option
//   and Command;
// - a modifier key is sent as the change of the flags: down when its own bit is now set (the
//   event's flags may still show the state before it, so the bit is taken from the event itself);
// - Caps Lock toggles on each press and is never in the sent flags;
// - a held key repeats as further key-downs; held modifiers do not repeat.
export class KeyTranslator {
  constructor() {
    this.capsLockOn = false;
  }

  // One keydown (down true) or keyup: {kc, down, f} to send, or null for a key the host has no
  // code for and for events that send nothing.
  translate(e, down) {
    const kc = macKeyCode(e.code);
    if (kc === undefined) return null;
    let flags = eventFlags(e);
    const bit = modifierFlagOf(kc);
    if (bit === 0) return { kc, down, f: flags & KEY_FLAG_MASK };
    if (e.repeat) return null;
    if (bit === FLAG_CAPS_LOCK) {
      if (!down) return null;
      this.capsLockOn = !this.capsLockOn;
      if (this.capsLockOn) flags |= FLAG_CAPS_LOCK;
    } else if (down) {
      flags |= bit;
    } else {
      flags &= ~bit;
    }
    return { kc, down: (flags & bit) !== 0, f: flags & KEY_FLAG_MASK };
  }
}

// The key-combination menu: combinations the local system or browser takes for itself.
export const COMBOS = Object.freeze([
  { text: '⌘ + Tab（切换应用）', kc: 48, f: FLAG_COMMAND },
  { text: '⌘ + Space（聚焦搜索）', kc: 49, f: FLAG_COMMAND },
  { text: '⌃ + ↑（调度中心）', kc: 126, f: FLAG_CONTROL },
  { text: '⌘ + W（关闭窗口）', kc: 13, f: FLAG_COMMAND },
]);

// The quality menu: widths the host's picture is limited to.
export const QUALITIES = Object.freeze([
  { text: '流畅（1600 宽）', w: 1600 },
  { text: '高清（2560 宽）', w: 2560 },
  { text: '原生（3840 宽）', w: 3840 },
]);
