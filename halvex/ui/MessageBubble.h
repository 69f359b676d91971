#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

#include "halvex/chat/ChatMessage.h"

namespace halvex {

class WrappedText;

// One row of the chat: the message's bubble on the trailing side for the user's
// messages and on the leading side for all others, at most three quarters of the
// screen wide, with the first attachment's view inside it under the text and
// the time under the bubble. Further attachments are not shown.
//
// UI thread only. The attachment's view is built once, with the row, and is a
// child of it.
class MessageBubble : public QWidget {
 public:
  explicit MessageBubble(ChatMessage message, QWidget* parent = nullptr);
  ~MessageBubble() override;

  const ChatMessage& message() const { return message_; }

  // The row's height at `width`; the same figure heightForWidth() gives once the
  // row exists. `attachmentSize` stands in for the view a row would build (an
  // empty size for messages without attachments).
  static int heightFor(const ChatMessage& message, int width, QSize attachmentSize);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

  // Where things are drawn at the current size, for hosts and tests.
  QRect bubbleRect() const;
  QRect timeRect() const;
  QColor bubbleColor() const;
  // The first attachment's view; null when the message has none.
  QWidget* attachmentView() const { return attachment_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Layout {
    QRect bubble;
    QRect text;
    QRect attachment;
    QRect time;
    int height = 0;
  };
  // `timeWidth` is the drawn width of the time (no effect on the height).
  static Layout layoutFor(const QString& text, bool mine, int width, QSize attachmentSize,
                          int timeWidth);
  // The layout at `width`, kept until the width or the attachment's size changes.
  const Layout& layoutAt(int width) const;
  QSize attachmentSize() const;

  ChatMessage message_;
  QString text_;
  QString time_;
  QWidget* attachment_ = nullptr;
  mutable Layout layout_;
  mutable int layoutWidth_ = -1;
  mutable QSize layoutAttachmentSize_;
  // The text laid out once per width: painting a scrolling list would otherwise
  // lay out every visible bubble's text again on every frame.
  std::unique_ptr<WrappedText> drawnText_;
};

}  // namespace halvex
