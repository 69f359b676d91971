#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace velkora::app {

// Draws one console row of ConsoleLogModel: the time (secondary colour), the bracketed
// source in its level's colour and the message verbatim, all in the monospaced system
// font, 6 px apart. The message wraps at its line ends and at the width, anywhere in a
// line (a log holds long tokens).
//
// A streamed message grows by the frame and may run to many lines, so nothing here lays
// out text: with a fixed-pitch font the wrapped lines follow from the character count,
// and only the lines inside the area being painted are drawn.
class ConsoleRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ConsoleRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // How many lines `message` takes at `columns` characters per line.
  static int wrappedLineCount(const QString& message, int columns);

 private:
  struct Columns {
    int messageLeft;
    int columns;
  };
  Columns columns(const QStyleOptionViewItem& option, const QModelIndex& index) const;

  QFont font_;
  int charWidth_;
  int lineHeight_;
};

}  // namespace velkora::app
