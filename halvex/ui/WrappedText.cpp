/*
 * Lays text out once in the constructor, stacking lines by their heights, and reuses that layout
 * for drawing.
 */
#include "halvex/ui/WrappedText.h"

#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace halvex {

namespace {

// QTextLayout does not break at "\n" by itself; the line separator it does.
QString withLineSeparators(QString text) {
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return text;
}

}  // namespace

WrappedText::WrappedText(const QString& text, const QFont& font, qreal width)
    : layout_(withLineSeparators(text), font), width_(width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout_.setTextOption(option);
  // Keeps the shaped glyphs after endLayout(), so repeated draws need not shape the text again.
  layout_.setCacheEnabled(true);
  qreal height = 0;
  qreal widest = 0;
  layout_.beginLayout();
  for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
    // A zero or negative width is laid out as 1, while width() still reports the value passed in.
    line.setLineWidth(std::max<qreal>(1, width));
    line.setPosition(QPointF(0, height));
    // Each line starts where the previous one ended: heights of 20 and 20 put a third line at 40.
    height += line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout_.endLayout();
  size_ = QSizeF(widest, height);
}

void WrappedText::draw(QPainter& painter, QPointF topLeft) const {
  layout_.draw(&painter, topLeft);
}

QSizeF WrappedText::measure(const QString& text, const QFont& font, qreal width) {
  return WrappedText(text, font, width).size();
}

}  // namespace halvex
