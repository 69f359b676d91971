/*
 * Sizes and paints console rows from one set of wrapped lines, so the height a row reserves
 * matches the lines drawn in it. Both passes map the view's index to the console model's own row,
 * derive the message column from the prefix width, and ask the model for the line starts at the
 * resulting width. An index that leads to some other model falls back to the base class.
 */
#include "velkora/app/ConsoleRowDelegate.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QFontDatabase>
#include <QPainter>
#include <algorithm>

#include "velkora/app/ConsoleLogModel.h"

namespace velkora::app {
namespace {

constexpr int kSpacing = 6;
constexpr int kRowGap = 2;

// The console's own rows, under any filter in between.
std::pair<const ConsoleLogModel*, int> consoleRow(const QModelIndex& index) {
  // A filter renumbers rows: if it hides the model's first five, view row 0 is model row 5, the
  // number the model's per-row calls need.
  QModelIndex source = index;
  while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model())) {
    source = proxy->mapToSource(source);
  }
  return {qobject_cast<const ConsoleLogModel*>(source.model()), source.row()};
}

}  // namespace

ConsoleRowDelegate::ConsoleRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)),
      metrics_(font_),
      lineHeight_(metrics_.height()),
      ascent_(metrics_.ascent()) {}

qreal ConsoleRowDelegate::messageWidth(const QStyleOptionViewItem& option, int left) const {
  // The viewport is what is seen: a row as wide as the list would run under its scroll bar.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view != nullptr ? view->viewport()->width() : option.rect.width();
  // The floor of four average characters keeps the width positive when the prefix fills the
  // viewport: 100 px less a 180 px prefix would be -80.
  return std::max(width - left, 4 * metrics_.averageCharWidth());
}

void ConsoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const auto [rows, row] = consoleRow(index);
  if (rows == nullptr) return QStyledItemDelegate::paint(painter, option, index);
  const QRect area = option.rect;
  // One gap separates time and source, the other source and message.
  const int left = rows->prefixWidth(row, metrics_) + 2 * kSpacing;
  const QStringView message = rows->pieceText(row);
  const std::vector<qsizetype>& lines = rows->wrappedLines(row, font_, messageWidth(option, left));

  painter->save();
  painter->setFont(font_);
  if (!index.data(ConsoleLogModel::ContinuationRole).toBool()) {
    const QString time = index.data(ConsoleLogModel::TimeTextRole).toString();
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(QPoint(area.left(), area.top() + ascent_), time);
    painter->setPen(index.data(ConsoleLogModel::SourceColorRole).value<QColor>());
    painter->drawText(
        QPoint(area.left() + metrics_.horizontalAdvance(time) + kSpacing, area.top() + ascent_),
        index.data(ConsoleLogModel::SourceTextRole).toString());
  }
  painter->setPen(option.palette.color(QPalette::Text));
  // Only the lines that meet the area being repainted.
  const QRect clip = painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect() : area;
  const auto count = static_cast<qsizetype>(lines.size());
  const qsizetype first = std::max<qsizetype>(0, (clip.top() - area.top()) / lineHeight_);
  for (qsizetype i = first; i < count; ++i) {
    const int y = area.top() + static_cast<int>(i) * lineHeight_;
    if (y > clip.bottom()) break;
    const qsizetype start = lines[static_cast<std::size_t>(i)];
    qsizetype end = i + 1 < count ? lines[static_cast<std::size_t>(i + 1)] : message.size();
    // A line's range runs up to the next start and so includes its line end, which must not be
    // drawn as a character.
    if (end > start && message[end - 1] == QLatin1Char('\n')) --end;
    painter->drawText(QPoint(area.left() + left, y + ascent_),
                      message.mid(start, end - start).toString());
  }
  painter->restore();
}

QSize ConsoleRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto [rows, row] = consoleRow(index);
  if (rows == nullptr) return QStyledItemDelegate::sizeHint(option, index);
  const int left = rows->prefixWidth(row, metrics_) + 2 * kSpacing;
  const qreal width = messageWidth(option, left);
  const auto lines = static_cast<int>(rows->wrappedLines(row, font_, width).size());
  // Three 16 px lines give 50 px: the gap lies below the last line, since painting starts at the
  // row's top.
  return QSize(left + static_cast<int>(width), lines * lineHeight_ + kRowGap);
}

}  // namespace velkora::app
