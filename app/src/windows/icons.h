// The window icons by their symbol names ("desktopcomputer", "doc.on.doc", ...): the matching
// freedesktop theme icon when the theme has one, else a small drawing of our own, so a machine
// without an icon theme still shows every button's icon. GUI thread only.
#pragma once

#include <QIcon>
#include <QString>

namespace Icons {

// Known names: desktopcomputer, arrow.left.arrow.right, doc.on.doc, person.crop.circle.fill,
// arrow.clockwise, info.circle. Any other name gives a null icon.
QIcon get(const QString& symbol);
// The built-in drawing alone (tests, and themes that lack the icon).
QIcon fallback(const QString& symbol);

}  // namespace Icons
