#pragma once

#include <QFont>
#include <QSizeF>
#include <QString>
#include <QTextLayout>

class QPainter;

namespace halvex {

// Plain text laid out in lines no wider than a given width, broken between
// words and, where one word is wider than a line (a long number, a code),
// inside it; line breaks in the text start new lines. Measuring and drawing
// go through the same layout, so what is drawn takes exactly the measured
// room.
//
// UI thread only (Qt's text layout).
class WrappedText {
 public:
  WrappedText(const QString& text, const QFont& font, qreal width);

  WrappedText(const WrappedText&) = delete;
  WrappedText& operator=(const WrappedText&) = delete;

  // The widest line's natural width and the lines' total height.
  QSizeF size() const { return size_; }
  qreal width() const { return width_; }
  void draw(QPainter& painter, QPointF topLeft) const;

  // size() of the text laid out at `width`, without keeping the layout.
  static QSizeF measure(const QString& text, const QFont& font, qreal width);

 private:
  QTextLayout layout_;
  qreal width_;
  QSizeF size_;
};

}  // namespace halvex
