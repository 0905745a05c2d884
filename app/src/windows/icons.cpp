#include "windows/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "windows/ui_style.h"

namespace Icons {
namespace {

struct Entry {
  const char* symbol;
  const char* theme;
};
constexpr Entry kEntries[] = {
    {"desktopcomputer", "computer"},     {"arrow.left.arrow.right", "network-transmit-receive"},
    {"doc.on.doc", "edit-copy"},         {"person.crop.circle.fill", "avatar-default"},
    {"arrow.clockwise", "view-refresh"}, {"info.circle", "dialog-information"},
};

const char* themeName(const QString& symbol) {
  for (const Entry& e : kEntries)
    if (symbol == QLatin1String(e.symbol)) return e.theme;
  return nullptr;
}

// Draws the symbol in a 32 x 32 box.
void draw(QPainter& p, const QString& s, const QColor& c) {
  QPen pen(c, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  if (s == QLatin1String("desktopcomputer")) {
    p.drawRoundedRect(QRectF(3, 5, 26, 17), 2, 2);
    p.drawLine(QPointF(16, 22), QPointF(16, 27));
    p.drawLine(QPointF(10, 27.5), QPointF(22, 27.5));
  } else if (s == QLatin1String("arrow.left.arrow.right")) {
    p.drawLine(QPointF(5, 11), QPointF(27, 11));
    p.drawLine(QPointF(21, 5), QPointF(27, 11));
    p.drawLine(QPointF(21, 17), QPointF(27, 11));
    p.drawLine(QPointF(5, 22), QPointF(27, 22));
    p.drawLine(QPointF(11, 16), QPointF(5, 22));
    p.drawLine(QPointF(11, 28), QPointF(5, 22));
  } else if (s == QLatin1String("doc.on.doc")) {
    p.drawRoundedRect(QRectF(11, 10, 15, 19), 2, 2);
    QPainterPath back;
    back.moveTo(7, 23);
    back.lineTo(7, 5);
    back.quadTo(7, 3, 9, 3);
    back.lineTo(20, 3);
    p.drawPath(back);
  } else if (s == QLatin1String("person.crop.circle.fill")) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(2, 2, 28, 28));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(11, 7, 10, 10));
    QPainterPath body;
    body.moveTo(7, 26);
    body.cubicTo(9, 18, 23, 18, 25, 26);
    body.closeSubpath();
    p.drawPath(body);
  } else if (s == QLatin1String("arrow.clockwise")) {
    p.drawArc(QRectF(5, 5, 22, 22), 60 * 16, 300 * 16);
    p.drawLine(QPointF(21.5, 3.5), QPointF(22, 9));
    p.drawLine(QPointF(22, 9), QPointF(16.5, 9.5));
  } else if (s == QLatin1String("info.circle")) {
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.drawLine(QPointF(16, 14), QPointF(16, 23));
    p.setPen(QPen(c, 3.4, Qt::SolidLine, Qt::RoundCap));
    p.drawPoint(QPointF(16, 9.5));
  }
}

}  // namespace

QIcon fallback(const QString& symbol) {
  if (!themeName(symbol)) return {};
  QIcon icon;
  for (int size : {16, 32, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    const QColor c = symbol == QLatin1String("person.crop.circle.fill") ? Ui::accent()
                                                                        : QColor(0x4a, 0x4a, 0x50);
    draw(p, symbol, c);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QIcon get(const QString& symbol) {
  const char* theme = themeName(symbol);
  if (!theme) return {};
  // Our own drawing of the filled person is in the accent colour, as the window asks; the theme's
  // avatar is not, so that one always comes from the drawing.
  if (symbol != QLatin1String("person.crop.circle.fill")) {
    QIcon themed = QIcon::fromTheme(QString::fromLatin1(theme));
    if (!themed.isNull()) return themed;
  }
  return fallback(symbol);
}

}  // namespace Icons
