/*
 * Draws one line of text in the largest of a series of font sizes that fits the label, eliding it
 * if even the smallest is too wide. Nothing is cached: painting and the tooltip both derive font
 * and text afresh from the current text, font and width, so they agree on what is shown.
 */
#include "halvex/ui/FittedLabel.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace halvex {

namespace {

constexpr double kSmallestScale = 0.5;

QFont scaled(const QFont& font, double scale) {
  QFont smaller = font;
  // A font sized in points reports a pixel size of -1, so the unit in use is the one scaled.
  if (font.pixelSize() > 0) {
    smaller.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale)));
  } else {
    smaller.setPointSizeF(font.pointSizeF() * scale);
  }
  return smaller;
}

}  // namespace

FittedLabel::FittedLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize FittedLabel::minimumSizeHint() const {
  const QFontMetrics small(scaled(font(), kSmallestScale));
  return {small.horizontalAdvance(QStringLiteral("…")) + contentsMargins().left() +
              contentsMargins().right(),
          QLabel::minimumSizeHint().height()};
}

QFont FittedLabel::shownFont() const {
  const int room = contentsRect().width();
  // Twenty steps between the full and the smallest size are fine enough to see
  // no jump, and cheap next to drawing.
  for (int step = 0; step <= 20; ++step) {
    // Step 0 gives the full size, step 10 a scale of 0.75 and step 20 the smallest, 0.5.
    const QFont candidate = scaled(font(), 1.0 - (1.0 - kSmallestScale) * step / 20);
    if (QFontMetrics(candidate).horizontalAdvance(text()) <= room) return candidate;
  }
  return scaled(font(), kSmallestScale);
}

QString FittedLabel::shownText() const {
  return QFontMetrics(shownFont()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

bool FittedLabel::event(QEvent* event) {
  // A tooltip set by the host takes precedence and goes through QLabel as usual.
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    auto* help = static_cast<QHelpEvent*>(event);
    if (isFullyShown()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text(), this);
    }
    return true;
  }
  return QLabel::event(event);
}

void FittedLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setFont(shownFont());
  painter.setPen(palette().color(foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, shownText());
}

}  // namespace halvex
