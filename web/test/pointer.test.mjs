// The pointer on the picture as the native view maps it, buttons and wheel deltas.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as p from '../src/pointer.js';

test('the picture rectangle: scaled to fit, centred', () => {
  const cases = [
    // view, frame -> rectangle
    [[1280, 800], [1280, 800], { x: 0, y: 0, w: 1280, h: 800 }],
    [[1000, 1000], [1280, 800], { x: 0, y: 187.5, w: 1000, h: 625 }],
    [[1600, 800], [1280, 800], { x: 160, y: 0, w: 1280, h: 800 }],
    [[640, 400], [2560, 1600], { x: 0, y: 0, w: 640, h: 400 }],
    [[800, 600], [0, 0], { x: 0, y: 0, w: 800, h: 600 }],
    [[0, 0], [1280, 800], { x: 0, y: 0, w: 0, h: 0 }],
  ];
  for (const [[vw, vh], [fw, fh], want] of cases) assert.deepEqual(p.pictureRect(vw, vh, fw, fh), want);
});

test('pointer fractions: corners, bars and outside are clamped', () => {
  const cases = [
    // view 1000x1000 with a 1280x800 picture: bars of 187.5 above and below
    [[0, 187.5], { x: 0, y: 0 }],
    [[1000, 812.5], { x: 1, y: 1 }],
    [[500, 500], { x: 0.5, y: 0.5 }],
    [[250, 343.75], { x: 0.25, y: 0.25 }],
    [[500, 10], { x: 0.5, y: 0 }],
    [[-50, 2000], { x: 0, y: 1 }],
    [[NaN, 500], { x: 0, y: 0.5 }],
  ];
  for (const [[px, py], want] of cases) assert.deepEqual(p.pointerFraction(1000, 1000, 1280, 800, px, py), want, `${px},${py}`);
  // Before any picture the whole view counts; a view of one unit divides by nothing.
  assert.deepEqual(p.pointerFraction(800, 600, 0, 0, 400, 150), { x: 0.5, y: 0.25 });
  assert.deepEqual(p.pointerFraction(1, 1, 0, 0, 0.5, 3), { x: 0.5, y: 1 });
});

test('buttons: left 0, right 2, any other 1', () => {
  assert.deepEqual([0, 1, 2, 3, 4, -1].map(p.buttonNumber), [0, 1, 2, 1, 1, 1]);
});

test('wheel deltas in points, with the host\'s sign (down and right positive)', () => {
  const cases = [
    // scrolling down 100 pixels, left 30, down 3 lines, up one page
    [[0, 100, 0, 800], { dx: -0, dy: 100 }],
    [[-30, 0, 0, 800], { dx: -30, dy: -0 }],
    [[0, 3, 1, 800], { dx: -0, dy: 30 }],
    [[0, -1, 2, 800], { dx: -0, dy: -800 }],
    [[0, 1, 2, 0], { dx: -0, dy: 100 }],
    [[NaN, Infinity, 0, 800], { dx: -0, dy: -0 }],
  ];
  for (const [[dx, dy, mode, page], want] of cases) {
    const got = p.wheelDeltas(dx, dy, mode, page);
    assert.ok(Object.is(got.dx, want.dx) && Object.is(got.dy, want.dy), `${JSON.stringify([dx, dy, mode])}: ${got.dx},${got.dy}`);
  }
});
