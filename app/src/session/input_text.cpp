/*
 * Builds the outgoing mouse and scroll texts and works out where the pointer lies on the
 * letterboxed picture. Coordinates pass through a finite check before the protocol library formats
 * them. Pointer positions go through pictureRect first, so the fractions refer to the picture and
 * not to the bars around it.
 */
#include "session/input_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "protocol/messages.h"
#include "protocol/number_format.h"

namespace session {

namespace {
// JSON has no NaN or infinity: a bad value is sent as 0 rather than making the text unreadable.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }
}  // namespace

QString fractionText(double v) {
  return QString::fromStdString(zarvo::protocol::shortest_fraction(finite_or_zero(v)));
}

QString mouseText(double x, double y, const char* action, int button) {
  const zarvo::protocol::Mouse m{finite_or_zero(x), finite_or_zero(y), action,
                                 static_cast<std::uint8_t>(button)};
  return QString::fromStdString(zarvo::protocol::mouse_text(m));
}

QString scrollText(double dx, double dy) {
  const zarvo::protocol::Scroll s{finite_or_zero(dx), finite_or_zero(dy)};
  return QString::fromStdString(zarvo::protocol::scroll_text(s));
}

QRectF pictureRect(QSizeF view, QSize frame) {
  if (frame.isEmpty() || view.isEmpty()) return QRectF(QPointF(0, 0), view);
  // The smaller ratio wins, so neither side overflows the view. A 1920x1080 frame in a 1000x1000
  // view gets min(0.521, 0.926): the picture is 1000 wide and 562.5 high, with bars of 218.75
  // above and below.
  const double scale = std::min(view.width() / frame.width(), view.height() / frame.height());
  const double w = frame.width() * scale;
  const double h = frame.height() * scale;
  return QRectF((view.width() - w) / 2, (view.height() - h) / 2, w, h);
}

namespace {
double clamp01(double v) {
  // NaN must be caught first: its comparisons are all false, so std::clamp would hand it back
  // unchanged.
  if (std::isnan(v)) return 0.0;
  return std::clamp(v, 0.0, 1.0);
}
double fraction(double offset, double side) { return clamp01(side <= 1 ? offset : offset / side); }
}  // namespace

QPointF pointerFraction(QSizeF view, QSize frame, QPointF p) {
  const QRectF r = pictureRect(view, frame);
  return {fraction(p.x() - r.x(), r.width()), fraction(p.y() - r.y(), r.height())};
}

int buttonNumber(PointerButton b) {
  switch (b) {
    case PointerButton::Left:
      return 0;
    case PointerButton::Right:
      return 2;
    case PointerButton::Other:
      break;
  }
  return 1;
}

quint64 modifierFlagOf(quint16 macKeyCode) {
  switch (macKeyCode) {
    case 54:  // right Command
    case 55:  // left Command
      return kFlagCommand;
    case 56:  // left Shift
    case 60:  // right Shift
      return kFlagShift;
    case 57:  // Caps Lock
      return kFlagCapsLock;
    case 58:  // left Option
    case 61:  // right Option
      return kFlagOption;
    case 59:  // left Control
    case 62:  // right Control
      return kFlagControl;
    default:
      return 0;
  }
}

// Left and right keys share one bit, so releasing right Shift while left Shift is held still reads
// as down.
bool modifierKeyDown(quint16 macKeyCode, quint64 flags) {
  const quint64 bit = modifierFlagOf(macKeyCode);
  return bit != 0 && (flags & bit) != 0;
}

}  // namespace session
