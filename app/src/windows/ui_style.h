// The look shared by the main and settings windows: the system-like colours, the text styles
// (caption, callout, headline, monospaced figures), a filled status dot and a rounded card.
// GUI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QWidget>

namespace Ui {

QColor accent();  // the palette's highlight colour
QColor green();
QColor orange();
QColor secondary();  // secondary text
QColor grey();

enum class Text { Body, Caption, Callout, Headline };
QFont font(Text style);
// A monospaced system font of `pixelSize`, in the given weight.
QFont monoFont(int pixelSize, QFont::Weight weight);

// Sets the text colour of a label (keeps its other palette roles).
void setTextColor(QWidget* w, const QColor& c);
// A label in a text style and colour; `wrap` allows several lines.
QLabel* label(const QString& text, Text style, const QColor& color = QColor(),
              QWidget* parent = nullptr);

// Puts a CJK-capable family first in the application font when one is installed, so Chinese
// texts never fall back to empty boxes. Returns the family chosen ("" when none).
QString installApplicationFont();

// A filled circle of `diameter` pixels.
class Dot : public QWidget {
 public:
  Dot(int diameter, const QColor& color, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor color_;
};

// A frame painted as a rounded rectangle of `radius` filled with `fill`.
class Card : public QFrame {
 public:
  Card(int radius, const QColor& fill, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int radius_;
  QColor fill_;
};

// `c` with an alpha of `opacity` (0..1).
QColor withOpacity(QColor c, double opacity);

}  // namespace Ui
