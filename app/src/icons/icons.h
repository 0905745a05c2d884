// Icons by their symbol names ("desktopcomputer", "doc.on.doc", "folder", ...): the matching
// freedesktop theme icon when the theme has one, else a small drawing of our own, so a machine
// without an icon theme still shows every button's icon. GUI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace Icons {

// Known names. Main window: desktopcomputer, arrow.left.arrow.right, doc.on.doc,
// person.crop.circle.fill, arrow.clockwise, info.circle. Session toolbar: slider.horizontal.3,
// keyboard, arrow.up.left.and.arrow.down.right, folder, xmark.circle. Any other name gives a null
// icon.
QIcon get(const QString& symbol);
// Our drawing alone, in the colour `ink`: for places where a theme icon would not show (the
// session toolbar is white on dark) or must carry a given colour.
QIcon drawn(const QString& symbol, const QColor& ink);

}  // namespace Icons
