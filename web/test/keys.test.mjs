// Key events to the host's key messages, as the native view sends them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as k from '../src/keys.js';

const ev = (code, mods = {}) => ({ code, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, repeat: false, ...mods });

test('a sequence of events and what each sends', () => {
  const t = new k.KeyTranslator();
  const steps = [
    // [event, down, expected message or null]
    [ev('KeyA'), true, { kc: 0, down: true, f: 0 }],
    [ev('KeyA'), false, { kc: 0, down: false, f: 0 }],
    // Left Shift: its own bit comes from the event, whatever the modifier state says.
    [ev('ShiftLeft'), true, { kc: 56, down: true, f: 0x20000 }],
    [ev('ShiftLeft', { shiftKey: true, repeat: true }), true, null],
    [ev('KeyB', { shiftKey: true }), true, { kc: 11, down: true, f: 0x20000 }],
    [ev('KeyB', { shiftKey: true, repeat: true }), true, { kc: 11, down: true, f: 0x20000 }],
    [ev('KeyB', { shiftKey: true }), false, { kc: 11, down: false, f: 0x20000 }],
    [ev('ShiftLeft', { shiftKey: true }), false, { kc: 56, down: false, f: 0 }],
    [ev('ShiftRight'), true, { kc: 60, down: true, f: 0x20000 }],
    // Control, Option and Command on either side.
    [ev('ControlLeft', { ctrlKey: true }), true, { kc: 59, down: true, f: 0x40000 }],
    [ev('KeyC', { ctrlKey: true }), true, { kc: 8, down: true, f: 0x40000 }],
    [ev('ControlLeft'), false, { kc: 59, down: false, f: 0 }],
    [ev('AltRight', { altKey: true }), true, { kc: 61, down: true, f: 0x80000 }],
    [ev('MetaLeft', { metaKey: true }), true, { kc: 55, down: true, f: 0x100000 }],
    [ev('MetaRight'), false, { kc: 54, down: false, f: 0 }],
    [ev('KeyQ', { shiftKey: true, ctrlKey: true, altKey: true, metaKey: true }), true, { kc: 12, down: true, f: 0x1e0000 }],
    // Caps Lock toggles on each press and never appears in the flags.
    [ev('CapsLock'), true, { kc: 57, down: true, f: 0 }],
    [ev('CapsLock'), false, null],
    [ev('CapsLock'), true, { kc: 57, down: false, f: 0 }],
    // Keypad keys: their own codes; the keypad bit is not among the sent flags.
    [ev('Numpad5'), true, { kc: 0x57, down: true, f: 0 }],
    [ev('NumpadEnter'), true, { kc: 0x4c, down: true, f: 0 }],
    // Keys the host has no code for send nothing.
    [ev('Fn'), true, null],
    [ev(''), true, null],
    [ev('Unidentified'), true, null],
    [ev('__proto__'), true, null],
  ];
  for (const [e, down, want] of steps) assert.deepEqual(t.translate(e, down), want, `${e.code} ${down}`);
});

test('every key code is one the host knows, and the modifier bits agree', () => {
  for (const [code, kc] of Object.entries(k.KEY_CODES)) {
    assert.ok(Number.isInteger(kc) && kc >= 0 && kc <= 0x7e, code);
  }
  const modifiers = { ShiftLeft: k.FLAG_SHIFT, ShiftRight: k.FLAG_SHIFT, ControlLeft: k.FLAG_CONTROL,
    ControlRight: k.FLAG_CONTROL, AltLeft: k.FLAG_OPTION, AltRight: k.FLAG_OPTION, MetaLeft: k.FLAG_COMMAND,
    MetaRight: k.FLAG_COMMAND, CapsLock: k.FLAG_CAPS_LOCK };
  for (const [code, kc] of Object.entries(k.KEY_CODES)) {
    assert.equal(k.modifierFlagOf(kc), modifiers[code.replace(/^OS/, 'Meta')] ?? 0, code);
  }
});

test('menus of the session toolbar', () => {
  assert.deepEqual(k.COMBOS.map((c) => [c.kc, c.f]), [[48, 0x100000], [49, 0x100000], [126, 0x40000], [13, 0x100000]]);
  assert.deepEqual(k.QUALITIES.map((q) => q.w), [1600, 2560, 3840]);
});
