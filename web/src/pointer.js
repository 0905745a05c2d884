// Where the pointer is on the remote picture, which button it pressed, and how far the wheel
// turned, as the native video view computes them. Pure functions: the page calls them with the
// numbers of its events and tests check them in tables.

// The rectangle the picture occupies in a view: scaled to fit with its aspect ratio kept and
// centred, bars filling the rest. Before any picture (a size of 0), the whole view.
export function pictureRect(viewW, viewH, frameW, frameH) {
  if (!(frameW > 0 && frameH > 0 && viewW > 0 && viewH > 0)) {
    return { x: 0, y: 0, w: Math.max(0, viewW || 0), h: Math.max(0, viewH || 0) };
  }
  const scale = Math.min(viewW / frameW, viewH / frameH);
  const w = frameW * scale;
  const h = frameH * scale;
  return { x: (viewW - w) / 2, y: (viewH - h) / 2, w, h };
}

function clamp01(v) {
  if (Number.isNaN(v)) return 0;
  return Math.min(1, Math.max(0, v));
}

// A side of at most one unit divides by nothing: the offset itself is used, then clamped.
function fraction(offset, side) {
  return clamp01(side <= 1 ? offset : offset / side);
}

// A position in view coordinates (origin top-left) as fractions of the picture rectangle, x from
// the left and y from the top, each clamped to 0..1 (a drag outside the picture stays on its edge).
export function pointerFraction(viewW, viewH, frameW, frameH, px, py) {
  const r = pictureRect(viewW, viewH, frameW, frameH);
  return { x: fraction(px - r.x, r.w), y: fraction(py - r.y, r.h) };
}

// The control channel's button of a DOM button: left 0, right 2, any other 1.
export function buttonNumber(domButton) {
  if (domButton === 0) return 0;
  if (domButton === 2) return 2;
  return 1;
}

// WheelEvent.deltaMode values.
const DOM_DELTA_PIXEL = 0;
const DOM_DELTA_LINE = 1;
// A Mac scrolls 10 points per line; a page is taken as the view's height.
const POINTS_PER_LINE = 10;

// The scroll message's deltas for a wheel event: the scrolled distance in points with the sign the
// host expects, the negated scrolling delta of a Mac (which counts up and left as positive). A
// browser's delta counts down and right as positive, so it already has that sign. Browsers report
// pixels for wheels and touchpads alike; lines and pages are turned into points. A zero is
// written as -0.0, as the native view writes a negated zero.
export function wheelDeltas(deltaX, deltaY, deltaMode, pageHeight) {
  let k = 1;
  if (deltaMode === DOM_DELTA_LINE) k = POINTS_PER_LINE;
  else if (deltaMode !== DOM_DELTA_PIXEL) k = pageHeight > 0 ? pageHeight : 100;
  const dx = Number.isFinite(deltaX) ? deltaX * k : 0;
  const dy = Number.isFinite(deltaY) ? deltaY * k : 0;
  return { dx: dx === 0 ? -0 : dx, dy: dy === 0 ? -0 : dy };
}
