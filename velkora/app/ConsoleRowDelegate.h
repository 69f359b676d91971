#pragma once

#include <QFont>
#include <QStyledItemDelegate>

namespace velkora::app {

// Draws one console row of ConsoleLogModel: the time (secondary colour), the bracketed
// source in its level's colour and the message verbatim, all in the monospaced system
// font, 6 px apart; a continuation row of a long entry shows only its part of the
// message, in the same column. The message wraps at its line ends and by its measured
// width within the list's viewport (between words where a word fits, anywhere
// otherwise), so wide characters and fallback fonts take the room they really take.
//
// A streamed message grows by the frame, and the list asks every row for its size at
// each change: the rows keep their wrapped lines (ConsoleLogModel::wrappedLines), so only
// a grown row's last line is laid out again; only the lines inside the area being painted
// are drawn. UI thread only.
class ConsoleRowDelegate final : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit ConsoleRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  const QFont& font() const { return font_; }

 private:
  qreal messageWidth(const QStyleOptionViewItem& option, int left) const;

  QFont font_;
  QFontMetrics metrics_;
  int lineHeight_;
  int ascent_;
};

}  // namespace velkora::app
