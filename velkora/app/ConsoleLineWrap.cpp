#include "velkora/app/ConsoleLineWrap.h"

#include <QFontMetricsF>
#include <QHash>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace velkora::app {
namespace {

bool printableAscii(QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; }

// The one advance of every printable ASCII character in `font`, or 0 when they differ.
// Measured, not taken from the font's pitch flag (fontconfig often leaves it unset for
// monospaced fonts); kept per font, as the console uses one.
qreal asciiCharWidth(const QFont& font) {
  static QHash<QString, qreal> known;
  const QString key = font.key();
  if (auto found = known.constFind(key); found != known.constEnd()) return *found;
  const QFontMetricsF metrics(font);
  qreal width = metrics.horizontalAdvance(QLatin1Char(' '));
  for (char16_t c = 0x21; c < 0x7f && width > 0; ++c) {
    if (std::abs(metrics.horizontalAdvance(QChar(c)) - width) > 0.001) width = 0;
  }
  known.insert(key, width);
  return width;
}

// A line break is decided from the line's start alone, so a text laid out afresh and one
// laid out again from its last line as it grows break at the same places. Printable ASCII
// in a fixed-pitch font is decided by counting (most log text, and it costs no layout);
// anything else by QTextLayout, whose greedy lines also depend only on where they start.
class LineBreaker {
 public:
  LineBreaker(QStringView text, const QFont& font, qreal width) : text_(text), font_(font) {
    option_.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    width_ = std::max<qreal>(width, 1);
    const qreal charWidth = asciiCharWidth(font);
    if (charWidth > 0) {
      capacity_ = std::max<qsizetype>(1, static_cast<qsizetype>(width_ / charWidth));
    }
  }

  // Appends the starts of the lines of [start, end) (a text without line ends) after
  // `start` itself, which the caller has recorded.
  void addLines(qsizetype start, qsizetype end, std::vector<qsizetype>& starts) const {
    qsizetype at = start;
    while (at < end) {
      if (counted(at, end)) {
        at = countedBreak(at, end);
        if (at < end) starts.push_back(at);
        continue;
      }
      QTextLayout layout(text_.mid(at, end - at).toString(), font_);
      layout.setTextOption(option_);
      layout.setCacheEnabled(false);
      layout.beginLayout();
      const qsizetype from = at;
      at = end;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width_);
        if (line.textStart() == 0) continue;
        const qsizetype next = from + line.textStart();
        starts.push_back(next);
        // From here counting decides, as it would for a layout that started here.
        if (counted(next, end)) {
          at = next;
          break;
        }
      }
      layout.endLayout();
    }
  }

 private:
  // Whether the line from `at` is decided by counting: it and the character after it are
  // printable ASCII.
  bool counted(qsizetype at, qsizetype end) const {
    if (capacity_ == 0) return false;
    const qsizetype limit = std::min(end, at + capacity_ + 1);
    return std::all_of(text_.begin() + at, text_.begin() + limit, printableAscii);
  }
  // The next line's start: after the last space that fits, or at the width inside a word;
  // spaces at the width stay on the line.
  qsizetype countedBreak(qsizetype at, qsizetype end) const {
    if (end - at <= capacity_) return end;
    qsizetype next = at + capacity_;
    if (text_[next] == QLatin1Char(' ')) {
      while (next < end && text_[next] == QLatin1Char(' ')) ++next;
      return next;
    }
    for (qsizetype space = next - 1; space > at; --space) {
      if (text_[space] == QLatin1Char(' ')) return space + 1;
    }
    return next;
  }

  QStringView text_;
  const QFont& font_;
  QTextOption option_;
  qreal width_;
  qsizetype capacity_ = 0;  // characters a counted line holds; 0 when nothing is counted
};

}  // namespace

void wrapConsoleLines(QStringView text, const QFont& font, qreal width,
                      std::vector<qsizetype>& starts) {
  const LineBreaker breaker(text, font, width);
  qsizetype at = 0;
  if (!starts.empty()) {
    at = starts.back();
    starts.pop_back();
  }
  while (true) {
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
    const qsizetype end = lineEnd < 0 ? text.size() : lineEnd;
    starts.push_back(at);
    breaker.addLines(at, end, starts);
    if (lineEnd < 0) return;
    at = lineEnd + 1;
  }
}

}  // namespace velkora::app
