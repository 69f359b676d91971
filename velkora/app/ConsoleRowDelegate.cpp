#include "velkora/app/ConsoleRowDelegate.h"

#include <QAbstractProxyModel>
#include <QFontDatabase>
#include <QPainter>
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
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
  lineHeight_ = metrics.height();
}

int ConsoleRowDelegate::wrappedLineCount(const QString& message, int columns) {
  columns = std::max(columns, 1);
  int lines = 0;
  qsizetype start = 0;
  while (true) {
    const qsizetype end = message.indexOf(QLatin1Char('\n'), start);
    const qsizetype length = (end < 0 ? message.size() : end) - start;
    lines += std::max<qsizetype>(1, (length + columns - 1) / columns);
    if (end < 0) break;
    start = end + 1;
  }
  return lines;
}

ConsoleRowDelegate::Columns ConsoleRowDelegate::columns(const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const {
  const int prefix =
      static_cast<int>(index.data(ConsoleLogModel::TimeTextRole).toString().size() +
                       index.data(ConsoleLogModel::SourceTextRole).toString().size());
  const int messageLeft = prefix * charWidth_ + 2 * kSpacing;
  // The list keeps 8 px of padding inside its frame on the right too.
  const int columns = std::max(8, (option.rect.width() - messageLeft - 8) / charWidth_);
  return {messageLeft, columns};
}

void ConsoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const QRect area = option.rect;
  const QString time = index.data(ConsoleLogModel::TimeTextRole).toString();
  const QString source = index.data(ConsoleLogModel::SourceTextRole).toString();
  const QString message = index.data(ConsoleLogModel::MessageRole).toString();
  const auto [messageLeft, perLine] = columns(option, index);
  const int ascent = QFontMetrics(font_).ascent();

  painter->save();
  painter->setFont(font_);
  painter->setPen(option.palette.color(QPalette::PlaceholderText));
  painter->drawText(QPoint(area.left(), area.top() + ascent), time);
  painter->setPen(index.data(ConsoleLogModel::SourceColorRole).value<QColor>());
  painter->drawText(QPoint(area.left() + static_cast<int>(time.size()) * charWidth_ + kSpacing,
                           area.top() + ascent),
                    source);
  painter->setPen(option.palette.color(QPalette::Text));
  // Only the lines that meet the area being repainted.
  const QRect clip = painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect() : area;
  int y = area.top();
  qsizetype start = 0;
  while (y <= clip.bottom()) {
    const qsizetype end = message.indexOf(QLatin1Char('\n'), start);
    const qsizetype lineEnd = end < 0 ? message.size() : end;
    qsizetype at = start;
    do {
      const qsizetype count = std::min<qsizetype>(perLine, lineEnd - at);
      if (y + lineHeight_ >= clip.top()) {
        painter->drawText(QPoint(area.left() + messageLeft, y + ascent), message.mid(at, count));
      }
      at += count;
      y += lineHeight_;
    } while (at < lineEnd && y <= clip.bottom());
    if (end < 0) break;
    start = end + 1;
  }
  painter->restore();
}

QSize ConsoleRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto [messageLeft, perLine] = columns(option, index);
  // The console's own rows know their line lengths; a filter in between maps to them.
  QModelIndex source = index;
  while (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(source.model())) {
    source = proxy->mapToSource(source);
  }
  const auto* rows = qobject_cast<const ConsoleLogModel*>(source.model());
  const int lines =
      rows != nullptr
          ? rows->wrappedLineCount(source.row(), perLine)
          : wrappedLineCount(index.data(ConsoleLogModel::MessageRole).toString(), perLine);
  return QSize(messageLeft + perLine * charWidth_, lines * lineHeight_ + kRowGap);
}

}  // namespace velkora::app
