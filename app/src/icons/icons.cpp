#include "icons/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <utility>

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
    {"slider.horizontal.3", "preferences-system"}, {"keyboard", "input-keyboard"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen"}, {"folder", "folder"},
    {"xmark.circle", "process-stop"},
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
  } else if (s == QLatin1String("slider.horizontal.3")) {
    for (const auto& [y, knob] : {std::pair{8.0, 21.0}, {16.0, 11.0}, {24.0, 18.0}}) {
      p.drawLine(QPointF(4, y), QPointF(28, y));
      p.setBrush(c);
      p.drawEllipse(QPointF(knob, y), 2.6, 2.6);
      p.setBrush(Qt::NoBrush);
    }
  } else if (s == QLatin1String("keyboard")) {
    p.drawRoundedRect(QRectF(3, 8, 26, 17), 3, 3);
    p.setPen(QPen(c, 2.6, Qt::SolidLine, Qt::RoundCap));
    for (double x : {8.5, 13.0, 17.5, 22.0}) p.drawPoint(QPointF(x, 13));
    for (double x : {8.5, 23.5}) p.drawPoint(QPointF(x, 18.5));
    p.setPen(pen);
    p.drawLine(QPointF(12, 19.5), QPointF(20, 19.5));
  } else if (s == QLatin1String("arrow.up.left.and.arrow.down.right")) {
    p.drawLine(QPointF(5, 5), QPointF(13, 13));
    p.drawLine(QPointF(5, 5), QPointF(5, 12));
    p.drawLine(QPointF(5, 5), QPointF(12, 5));
    p.drawLine(QPointF(27, 27), QPointF(19, 19));
    p.drawLine(QPointF(27, 27), QPointF(27, 20));
    p.drawLine(QPointF(27, 27), QPointF(20, 27));
  } else if (s == QLatin1String("folder")) {
    QPainterPath f;
    f.moveTo(4, 9);
    f.quadTo(4, 6, 7, 6);
    f.lineTo(12, 6);
    f.lineTo(15, 9);
    f.lineTo(25, 9);
    f.quadTo(28, 9, 28, 12);
    f.lineTo(28, 24);
    f.quadTo(28, 27, 25, 27);
    f.lineTo(7, 27);
    f.quadTo(4, 27, 4, 24);
    f.closeSubpath();
    p.drawPath(f);
    p.drawLine(QPointF(4, 13), QPointF(28, 13));
  } else if (s == QLatin1String("xmark.circle")) {
    p.drawEllipse(QRectF(3, 3, 26, 26));
    p.drawLine(QPointF(11.5, 11.5), QPointF(20.5, 20.5));
    p.drawLine(QPointF(20.5, 11.5), QPointF(11.5, 20.5));
  }
}

// The ink of drawings that stand in for theme icons on light backgrounds.
const QColor kDefaultInk(0x4a, 0x4a, 0x50);

}  // namespace

QIcon drawn(const QString& symbol, const QColor& ink) {
  if (!themeName(symbol)) return {};
  QIcon icon;
  for (int size : {16, 32, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 32.0, size / 32.0);
    draw(p, symbol, ink);
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

QIcon get(const QString& symbol) {
  const char* theme = themeName(symbol);
  if (!theme) return {};
  QIcon themed = QIcon::fromTheme(QString::fromLatin1(theme));
  return themed.isNull() ? drawn(symbol, kDefaultInk) : themed;
}

}  // namespace Icons
