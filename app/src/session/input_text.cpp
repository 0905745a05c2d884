#include "session/input_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace session {

QString fractionText(double v) {
  if (!std::isfinite(v)) return QStringLiteral("0.0");
  char buf[32];
  // Without a format argument, to_chars writes the shortest form that round-trips.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return QStringLiteral("0.0");
  QString s = QString::fromLatin1(buf, static_cast<qsizetype>(end - buf));
  if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
  return s;
}

QString mouseText(double x, double y, const char* action, int button) {
  return QStringLiteral("{\"t\":\"m\",\"x\":%1,\"y\":%2,\"a\":\"%3\",\"b\":%4}")
      .arg(fractionText(x), fractionText(y), QLatin1String(action), QString::number(button));
}

QString scrollText(double dx, double dy) {
  return QStringLiteral("{\"t\":\"s\",\"dx\":%1,\"dy\":%2}")
      .arg(fractionText(dx), fractionText(dy));
}

QRectF pictureRect(QSizeF view, QSize frame) {
  if (frame.isEmpty() || view.isEmpty()) return QRectF(QPointF(0, 0), view);
  const double scale = std::min(view.width() / frame.width(), view.height() / frame.height());
  const double w = frame.width() * scale;
  const double h = frame.height() * scale;
  return QRectF((view.width() - w) / 2, (view.height() - h) / 2, w, h);
}

namespace {
double clamp01(double v) {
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

bool modifierKeyDown(quint16 macKeyCode, quint64 flags) {
  const quint64 bit = modifierFlagOf(macKeyCode);
  return bit != 0 && (flags & bit) != 0;
}

}  // namespace session
