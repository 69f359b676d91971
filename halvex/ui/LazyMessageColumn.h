#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QPropertyAnimation>
#include <cstddef>
#include <utility>
#include <vector>

#include "halvex/chat/ChatMessage.h"

namespace halvex {

class MessageBubble;

// The chat's scrolling column of message rows, padded 8 pixels at top and
// bottom and ending in a 1-pixel invisible bottom anchor. Rows are built
// lazily: a MessageBubble exists only for rows that have come into view (and is
// kept afterwards); the heights of the others are measured from their text, with
// a stand-in size for attachments not built yet. Appending therefore costs the
// same for the ten-thousandth message as for the first. Resizing keeps the
// content's bottom edge where it was in the view, and a scroll to the bottom
// ends at the bottom even when rows built on the way turn out taller than
// measured.
//
// UI thread only.
class LazyMessageColumn : public QAbstractScrollArea {
 public:
  static constexpr int kPadding = 8;
  static constexpr int kAnchorHeight = 1;
  static constexpr int kScrollDurationMs = 300;

  explicit LazyMessageColumn(QWidget* parent = nullptr);

  void append(const ChatMessage& message);
  // Drops every row (and built view) and shows `messages` instead.
  void reset(const std::vector<ChatMessage>& messages);

  // After the current update (one pass of the event loop), scrolls so that the
  // bottom anchor meets the bottom of the view, easing out over 0.3 s.
  void scrollToBottom();

  std::size_t rowCount() const { return rows_.size(); }
  std::size_t builtRowCount() const { return built_; }
  // The row's view when it has been built; else null.
  MessageBubble* rowView(std::size_t row) const;
  // The scroll position at which the bottom anchor is at the bottom of the view.
  int bottomAnchorPosition() const;
  // The scroll animation last started, if any (it may have finished).
  QPropertyAnimation* scrollAnimation() const { return animation_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void showEvent(QShowEvent* event) override;

 private:
  struct Row {
    ChatMessage message;
    int height = 0;
    MessageBubble* view = nullptr;
  };

  int measure(const Row& row, int width) const;
  // Adds a row for `message` below the others, measured but not built.
  void addRow(const ChatMessage& message);
  int contentHeight() const;
  void setRowHeight(std::size_t row, int height);
  void updateRange();
  // The rows [first, end) that meet the view at the current scroll position.
  std::pair<std::size_t, std::size_t> rowsInView() const;
  void layoutRows();
  void remeasureAll();
  // Moves to the bottom anchor until building the rows found there moves it
  // no further.
  void settleAtBottom();

  std::vector<Row> rows_;
  // tops_[i]: offset of row i from the top of the first row.
  std::vector<int> tops_;
  int rowsHeight_ = 0;
  std::size_t built_ = 0;
  std::size_t shownFirst_ = 0;
  std::size_t shownEnd_ = 0;
  int measuredWidth_ = -1;
  bool shownOnce_ = false;
  int viewportHeight_ = -1;
  bool layingOut_ = false;
  bool layOutAgain_ = false;
  QPointer<QPropertyAnimation> animation_;
};

}  // namespace halvex
