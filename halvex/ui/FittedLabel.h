#pragma once

#include <QLabel>

namespace halvex {

// A one-line label that never asks for more width than its font's ellipsis:
// text wider than the label is drawn in a smaller font (down to half the
// label's own) and, if it still does not fit, elided at its end; the whole
// text is then its tooltip. So a long value cannot widen the window it sits
// in, and text() still reads the whole value.
//
// UI thread only.
class FittedLabel : public QLabel {
 public:
  explicit FittedLabel(QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

  // What is drawn at the current width: the font and the (maybe elided) text.
  QFont shownFont() const;
  QString shownText() const;
  bool isFullyShown() const { return shownText() == text() && shownFont() == font(); }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace halvex
