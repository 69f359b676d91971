#include "velkora/app/ConsoleRowDelegate.h"

#include <QFontDatabase>
#include <QPainter>

#include "velkora/app/ConsoleLogModel.h"

namespace velkora::app {
namespace {

constexpr int kSpacing = 6;
constexpr int kRowGap = 2;
constexpr int kMessageFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

}  // namespace

ConsoleRowDelegate::ConsoleRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), font_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {}

ConsoleRowDelegate::Layout ConsoleRowDelegate::layout(const QStyleOptionViewItem& option,
                                                      const QModelIndex& index) const {
  const QFontMetrics metrics(font_);
  const QRect area = option.rect;
  const int lineHeight = metrics.height();
  Layout result;
  const int timeWidth =
      metrics.horizontalAdvance(index.data(ConsoleLogModel::TimeTextRole).toString());
  const int sourceWidth =
      metrics.horizontalAdvance(index.data(ConsoleLogModel::SourceTextRole).toString());
  result.time = QRect(area.left(), area.top(), timeWidth, lineHeight);
  result.source = QRect(result.time.right() + 1 + kSpacing, area.top(), sourceWidth, lineHeight);
  const int messageLeft = result.source.right() + 1 + kSpacing;
  const int messageWidth = std::max(area.right() + 1 - messageLeft, metrics.averageCharWidth() * 8);
  const QRect bounds =
      metrics.boundingRect(QRect(messageLeft, area.top(), messageWidth, 1 << 24), kMessageFlags,
                           index.data(ConsoleLogModel::MessageRole).toString());
  result.message =
      QRect(messageLeft, area.top(), messageWidth, std::max(bounds.height(), lineHeight));
  return result;
}

void ConsoleRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const Layout parts = layout(option, index);
  const QPalette& palette = option.palette;
  painter->save();
  painter->setFont(font_);
  painter->setPen(palette.color(QPalette::PlaceholderText));
  painter->drawText(parts.time, Qt::AlignLeft | Qt::AlignTop,
                    index.data(ConsoleLogModel::TimeTextRole).toString());
  painter->setPen(index.data(ConsoleLogModel::SourceColorRole).value<QColor>());
  painter->drawText(parts.source, Qt::AlignLeft | Qt::AlignTop,
                    index.data(ConsoleLogModel::SourceTextRole).toString());
  painter->setPen(palette.color(QPalette::Text));
  painter->drawText(parts.message, kMessageFlags,
                    index.data(ConsoleLogModel::MessageRole).toString());
  painter->restore();
}

QSize ConsoleRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const Layout parts = layout(option, index);
  return QSize(parts.message.right() - option.rect.left() + 1, parts.message.height() + kRowGap);
}

}  // namespace velkora::app
