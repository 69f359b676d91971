/*
 * Draws one chat row: a rounded bubble holding the wrapped text and an optional attachment widget,
 * with the time beneath. The geometry comes from one static function, layoutFor(), so a height
 * estimated before a row exists and the height of the built row follow the same rules. Painting,
 * the attachment's placement and the rect getters read it through layoutAt(), which caches the
 * last result, while the height queries compute it afresh and leave that cache alone.
 */
#include "halvex/ui/MessageBubble.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "halvex/ui/ChatResources.h"
#include "halvex/ui/WidgetViewProvider.h"
#include "halvex/ui/WrappedText.h"

namespace halvex {

namespace {

constexpr int kRowPaddingX = 16;
constexpr int kRowPaddingY = 4;
constexpr int kTextPaddingX = 12;
constexpr int kTextPaddingY = 8;
constexpr int kAttachmentSpacing = 4;
constexpr int kAttachmentPaddingBottom = 8;
constexpr int kColumnSpacing = 4;
constexpr int kTimePaddingX = 4;
constexpr qreal kCornerRadius = 18;
constexpr double kMaxWidthShare = 0.75;

// Falls back to 800 when there is no primary screen, which caps the bubble at 600.
int screenWidth() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().width() : 800;
}

QFont bodyFont() { return QApplication::font(); }

QFont captionFont() {
  QFont font = QApplication::font();
  font.setPointSizeF(std::max(7.0, font.pointSizeF() * 0.8));
  return font;
}

QString timeText(const ChatMessage& message) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(message.timestamp().time_since_epoch());
  const QTime time = QDateTime::fromSecsSinceEpoch(seconds.count()).time();
  return QLocale().toString(time, QLocale::ShortFormat);
}

}  // namespace

// text_ and time_ are made from message_, not from the moved-from parameter, so message_ must stay
// declared before them.
MessageBubble::MessageBubble(ChatMessage message, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      text_(QString::fromStdString(message_.text())),
      time_(timeText(message_)) {
  if (!message_.extensions().empty()) {
    attachment_ = viewOf(message_.extensions().front()->viewProvider());
    // The provider may yield no widget; the row is then laid out as if it had no attachment.
    if (attachment_) attachment_->setParent(this);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Defined here because the unique_ptr member needs the complete WrappedText, which the header only
// forward-declares.
MessageBubble::~MessageBubble() = default;

MessageBubble::Layout MessageBubble::layoutFor(const QString& text, bool mine, int width,
                                               QSize attachmentSize, int timeWidth) {
  // At width 400 on an 800-pixel screen the column is min(368, 600) = 368 and text wraps at 344. A
  // text 100 wide then gives a bubble of 124, starting at x = 260 for the user's own message and
  // at 16 for others.
  const int columnWidth = std::max(
      0, std::min(width - 2 * kRowPaddingX, static_cast<int>(screenWidth() * kMaxWidthShare)));
  const QSizeF measured =
      WrappedText::measure(text, bodyFont(), std::max(1, columnWidth - 2 * kTextPaddingX));
  // Rounded up because paintEvent() wraps the text again at this width; a fraction less could
  // break a line that fitted here and make the text taller than its rectangle.
  const QSize textBounds(static_cast<int>(std::ceil(measured.width())),
                         static_cast<int>(std::ceil(measured.height())));
  const QFontMetrics caption(captionFont());
  const QSize timeSize(timeWidth + 2 * kTimePaddingX, caption.height());

  const bool withAttachment = attachmentSize.isValid() && !attachmentSize.isEmpty();
  int bubbleWidth = textBounds.width() + 2 * kTextPaddingX;
  int bubbleHeight = textBounds.height() + 2 * kTextPaddingY;
  if (withAttachment) {
    bubbleWidth = std::max(bubbleWidth, attachmentSize.width());
    bubbleHeight += kAttachmentSpacing + attachmentSize.height() + kAttachmentPaddingBottom;
  }
  // Only an attachment can push the bubble past the column; it is then narrowed to the bubble's
  // width below, keeping its height.
  bubbleWidth = std::min(bubbleWidth, columnWidth);

  Layout layout;
  const int top = kRowPaddingY;
  const int trailingEdge = width - kRowPaddingX;
  const int bubbleX = mine ? trailingEdge - bubbleWidth : kRowPaddingX;
  layout.bubble = QRect(bubbleX, top, bubbleWidth, bubbleHeight);
  layout.text = QRect(bubbleX + kTextPaddingX, top + kTextPaddingY, bubbleWidth - 2 * kTextPaddingX,
                      textBounds.height());
  if (withAttachment) {
    const int attachmentWidth = std::min(attachmentSize.width(), bubbleWidth);
    // QRect::bottom() is the last row inside the rectangle, so the 1 steps to the edge itself. The
    // gaps here must match those added to bubbleHeight, which leave kAttachmentPaddingBottom under
    // the attachment.
    layout.attachment = QRect(bubbleX + (bubbleWidth - attachmentWidth) / 2,
                              layout.text.bottom() + 1 + kTextPaddingY + kAttachmentSpacing,
                              attachmentWidth, attachmentSize.height());
  }
  const int timeTop = top + bubbleHeight + kColumnSpacing;
  const int timeX = mine ? trailingEdge - timeSize.width() : kRowPaddingX;
  layout.time = QRect(QPoint(timeX, timeTop), timeSize);
  layout.height = timeTop + timeSize.height() + kRowPaddingY;
  return layout;
}

int MessageBubble::heightFor(const ChatMessage& message, int width, QSize attachmentSize) {
  return layoutFor(QString::fromStdString(message.text()), message.isFromCurrentUser(), width,
                   attachmentSize, 0)
      .height;
}

// Message and text do not change after construction, so width and attachment size are the cache
// key. The returned reference is to the shared layout_, which a later call with another width
// overwrites.
const MessageBubble::Layout& MessageBubble::layoutAt(int width) const {
  const QSize attachment = attachmentSize();
  if (width != layoutWidth_ || attachment != layoutAttachmentSize_) {
    layout_ = layoutFor(text_, message_.isFromCurrentUser(), width, attachment,
                        QFontMetrics(captionFont()).horizontalAdvance(time_));
    layoutWidth_ = width;
    layoutAttachmentSize_ = attachment;
  }
  return layout_;
}

QSize MessageBubble::attachmentSize() const {
  // A plain widget fixed at 44 by 40 has the hint (-1, -1), which its minimum raises to 44 by 40.
  // With no sizes set the result is empty and takes no room.
  if (!attachment_) return {};
  // A view may give only fixed or minimum sizes and no hint of its own.
  return attachment_->sizeHint()
      .expandedTo(attachment_->minimumSize())
      .boundedTo(attachment_->maximumSize());
}

int MessageBubble::heightForWidth(int width) const {
  return heightFor(message_, width, attachmentSize());
}

QSize MessageBubble::sizeHint() const {
  const int width = std::max(200, parentWidget() ? parentWidget()->width() : 400);
  return {width, heightForWidth(width)};
}

QRect MessageBubble::bubbleRect() const { return layoutAt(width()).bubble; }

QRect MessageBubble::timeRect() const { return layoutAt(width()).time; }

QColor MessageBubble::bubbleColor() const {
  return chatNamedColor(message_.isFromCurrentUser() ? QStringLiteral("SentBubble")
                                                     : QStringLiteral("ReceivedBubble"));
}

void MessageBubble::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (attachment_) attachment_->setGeometry(layoutAt(width()).attachment);
}

void MessageBubble::paintEvent(QPaintEvent* /*event*/) {
  const Layout& layout = layoutAt(width());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(layout.bubble, kCornerRadius, kCornerRadius);
  painter.fillPath(shape, bubbleColor());

  painter.setPen(Qt::white);
  if (!drawnText_ || drawnText_->width() != layout.text.width()) {
    drawnText_ = std::make_unique<WrappedText>(text_, bodyFont(), layout.text.width());
  }
  drawnText_->draw(painter, layout.text.topLeft());

  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.setFont(captionFont());
  // Takes off the side padding that layoutFor() added to the time's width, leaving the measured
  // width for the string.
  painter.drawText(layout.time.adjusted(kTimePaddingX, 0, -kTimePaddingX, 0), Qt::AlignVCenter,
                   time_);
}

}  // namespace halvex
