#include "windows/ui_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPalette>

namespace Ui {

QColor accent() { return QApplication::palette().color(QPalette::Highlight); }
QColor green() { return QColor(0x28, 0xa7, 0x45); }
QColor orange() { return QColor(0xf0, 0x8c, 0x00); }
QColor secondary() { return QColor(0x80, 0x80, 0x86); }
QColor grey() { return QColor(0x8e, 0x8e, 0x93); }

QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

QFont font(Text style) {
  QFont f = QApplication::font();
  // Sizes follow the usual desktop text styles: body 13, callout 12, caption 10, headline 13 bold.
  switch (style) {
    case Text::Body:
      f.setPixelSize(13);
      break;
    case Text::Caption:
      f.setPixelSize(11);
      break;
    case Text::Callout:
      f.setPixelSize(12);
      break;
    case Text::Headline:
      f.setPixelSize(14);
      f.setBold(true);
      break;
  }
  return f;
}

QFont monoFont(int pixelSize, QFont::Weight weight) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setStyleHint(QFont::TypeWriter);
  f.setPixelSize(pixelSize);
  f.setWeight(weight);
  return f;
}

void setTextColor(QWidget* w, const QColor& c) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, c);
  p.setColor(QPalette::Text, c);
  w->setPalette(p);
}

QLabel* label(const QString& text, Text style, const QColor& color, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setFont(font(style));
  if (color.isValid()) setTextColor(l, color);
  return l;
}

QString installApplicationFont() {
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei",
                           "Source Han Sans SC", "Droid Sans Fallback"}) {
    const QString family = QString::fromUtf8(name);
    if (!families.contains(family)) continue;
    QFont f = QApplication::font();
    QStringList list{family};
    for (const QString& other : f.families())
      if (other != family) list << other;
    f.setFamilies(list);
    QApplication::setFont(f);
    return family;
  }
  return {};
}

Dot::Dot(int diameter, const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(diameter, diameter);
}

void Dot::setColor(const QColor& color) {
  if (color_ == color) return;
  color_ = color;
  update();
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(rect());
}

Card::Card(int radius, const QColor& fill, QWidget* parent)
    : QFrame(parent), radius_(radius), fill_(fill) {}

void Card::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
  QFrame::paintEvent(e);
}

}  // namespace Ui
