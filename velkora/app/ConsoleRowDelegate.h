#pragma once

#include <QStyledItemDelegate>

namespace velkora::app {

// Draws one console row of ConsoleLogModel: the time (secondary colour), the bracketed
// source in its level's colour and the message verbatim, wrapped to the width, all in
// the monospaced system font, 6 px apart.
class ConsoleRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ConsoleRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  struct Layout {
    QRect time, source, message;
  };
  Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  QFont font_;
};

}  // namespace velkora::app
