// The mouse and scroll texts of the control channel (written by the wire format's library,
// zarvo_protocol), the numbers in them, and where the pointer is on the remote picture. Pure functions, no
// widgets: the video view calls them and tests check them in tables.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

namespace session {

// A fraction as JSON: the shortest decimal form that reads back to the same double, always with a
// decimal point or an exponent ("0.0", "0.5", "1.0", "1e-05", "-0.0"). JSON has no NaN or
// infinity; those are written as "0.0" so that a bad value never makes the text unreadable.
QString fractionText(double v);

// {"t":"m","x":x,"y":y,"a":action,"b":button}; action is "move", "down" or "up".
QString mouseText(double x, double y, const char* action, int button);
// {"t":"s","dx":dx,"dy":dy}; the caller passes the already negated deltas.
QString scrollText(double dx, double dy);

// The rectangle the picture occupies in a view: scaled to fit with its aspect ratio kept and
// centred, so bars fill the rest. Before any frame (empty frame size), the whole view.
QRectF pictureRect(QSizeF view, QSize frame);

// A pointer position in view coordinates (origin top-left) as fractions of the picture
// rectangle, x from the left and y from the top, each clamped to 0..1. A rectangle side of at
// most one unit divides by nothing: the offset itself is used, then clamped.
QPointF pointerFraction(QSizeF view, QSize frame, QPointF p);

// Button numbers of the control channel: left 0, right 2, any other 1.
enum class PointerButton { Left, Right, Other };
int buttonNumber(PointerButton b);

// Mac modifier-flag bits the controller sends; the mask keeps Shift, Control, Option and Command.
inline constexpr quint64 kFlagCapsLock = 0x10000;
inline constexpr quint64 kFlagShift = 0x20000;
inline constexpr quint64 kFlagControl = 0x40000;
inline constexpr quint64 kFlagOption = 0x80000;
inline constexpr quint64 kFlagCommand = 0x100000;
inline constexpr quint64 kFlagNumericPad = 0x200000;
inline constexpr quint64 kKeyFlagMask = 0x1E0000;

// Whether a modifier key (by Mac key code) is down given the new modifier flags: the flag bit of
// that key is set. Keys that are no modifier are never down (sent as up).
bool modifierKeyDown(quint16 macKeyCode, quint64 flags);
// The flag bit a modifier key stands for, 0 for other keys.
quint64 modifierFlagOf(quint16 macKeyCode);

}  // namespace session
