#include "velkora/app/ConsoleRowDelegate.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "velkora/app/ConsoleLogModel.h"

namespace velkora::app {
namespace {

constexpr int kSpacing = 6;
constexpr int kRowGap = 2;

}  // namespace

ConsoleRowDelegate::ConsoleRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  const QFontMetrics metrics(font_);
  lineHeight_ = metrics.height();
  ascent_ = metrics.ascent();
}

void ConsoleRowDelegate::wrapLines(const QString& text, const QFont& font, qreal width,
                                   std::vector<qsizetype>& starts) {
  qsizetype at = 0;
  if (!starts.empty()) {
    at = starts.back();
    starts.pop_back();
  }
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  while (true) {
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), at);
    const qsizetype end = lineEnd < 0 ? text.size() : lineEnd;
    starts.push_back(at);
    if (end > at) {
      QTextLayout layout(text.mid(at, end - at), font);
      layout.setTextOption(option);
      layout.setCacheEnabled(false);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(width, 1));
        if (line.textStart() > 0) starts.push_back(at + line.textStart());
      }
      layout.endLayout();
    }
    if (lineEnd < 0) return;
    at = lineEnd + 1;
  }
}

const ConsoleRowDelegate::Wrapped& ConsoleRowDelegate::wrapped(const QModelIndex& index,
                                                               const QString& text,
                                                               qreal width) const {
  // Rows come and go with the store: forget them all now and then rather than track them.
  if (wrapped_.size() > 4 * index.model()->rowCount() + 64) wrapped_.clear();
  Wrapped& kept = wrapped_[index.data(ConsoleLogModel::PieceKeyRole).toString()];
  if (kept.width == width && kept.length == text.size()) return kept;
  // Text is only ever appended to a row; anything else is laid out afresh.
  if (kept.width != width || kept.length > text.size()) kept.starts.clear();
  wrapLines(text, font_, width, kept.starts);
  kept.width = width;
  kept.length = text.size();
  return kept;
}

int ConsoleRowDelegate::messageLeft(const QModelIndex& index) const {
  const QFontMetrics metrics(font_);
  return metrics.horizontalAdvance(index.data(ConsoleLogModel::TimeTextRole).toString()) +
         metrics.horizontalAdvance(index.data(ConsoleLogModel::SourceTextRole).toString()) +
         2 * kSpacing;
}

qreal ConsoleRowDelegate::messageWidth(const QStyleOptionViewItem& option, int left) const {
  // The viewport is what is seen: a row as wide as the list would run under its scroll bar.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view != nullptr ? view->viewport()->width() : option.rect.width();
  return std::max(width - left, 4 * QFontMetrics(font_).averageCharWidth());
}

void ConsoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const QRect area = option.rect;
  const QString message = index.data(ConsoleLogModel::MessageRole).toString();
  const int left = messageLeft(index);
  const Wrapped& lines = wrapped(index, message, messageWidth(option, left));

  painter->save();
  painter->setFont(font_);
  if (!index.data(ConsoleLogModel::ContinuationRole).toBool()) {
    const QString time = index.data(ConsoleLogModel::TimeTextRole).toString();
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(QPoint(area.left(), area.top() + ascent_), time);
    painter->setPen(index.data(ConsoleLogModel::SourceColorRole).value<QColor>());
    painter->drawText(QPoint(area.left() + QFontMetrics(font_).horizontalAdvance(time) + kSpacing,
                             area.top() + ascent_),
                      index.data(ConsoleLogModel::SourceTextRole).toString());
  }
  painter->setPen(option.palette.color(QPalette::Text));
  // Only the lines that meet the area being repainted.
  const QRect clip = painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect() : area;
  const auto count = static_cast<qsizetype>(lines.starts.size());
  qsizetype first = std::max<qsizetype>(0, (clip.top() - area.top()) / lineHeight_);
  for (qsizetype i = first; i < count; ++i) {
    const int y = area.top() + static_cast<int>(i) * lineHeight_;
    if (y > clip.bottom()) break;
    const qsizetype start = lines.starts[static_cast<std::size_t>(i)];
    qsizetype end = i + 1 < count ? lines.starts[static_cast<std::size_t>(i + 1)] : message.size();
    if (end > start && message[end - 1] == QLatin1Char('\n')) --end;
    painter->drawText(QPoint(area.left() + left, y + ascent_), message.mid(start, end - start));
  }
  painter->restore();
}

QSize ConsoleRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const int left = messageLeft(index);
  const qreal width = messageWidth(option, left);
  const Wrapped& lines = wrapped(index, index.data(ConsoleLogModel::MessageRole).toString(), width);
  return QSize(left + static_cast<int>(width),
               static_cast<int>(lines.starts.size()) * lineHeight_ + kRowGap);
}

}  // namespace velkora::app
