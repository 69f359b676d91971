/*
 * Builds message bubbles without a chat view around them and checks their geometry, colours,
 * wrapping and attachment, then the icons and named colours they draw on. A bubble's height
 * depends on its width, so the tests ask heightForWidth() first and resize to the answer before
 * they read rectangles or pixels. Most checks compare with a plain or short bubble instead of
 * fixed heights, which keeps them independent of the font.
 */
#include "halvex/ui/MessageBubble.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QRegion>
#include <QScreen>

#include "halvex/ui/ChatResources.h"
#include "tests/halvex/ui/ChatWidgetFixture.h"

namespace halvex {
namespace {

using testing::NamedAttachment;

ChatMessage message(std::string text, bool mine, ChatMessage::Extensions extensions = {}) {
  return ChatMessage(std::move(text), mine, std::chrono::system_clock::now(),
                     std::move(extensions));
}

TEST(MessageBubbleTest, UserBubblesSitTrailingAndAnswersLeading) {
  for (bool mine : {true, false}) {
    SCOPED_TRACE(mine ? "user" : "answer");
    MessageBubble bubble(message("Hello there", mine));
    bubble.resize(600, bubble.heightForWidth(600));
    if (mine) {
      // QRect::right() is the last pixel inside, left + width - 1, so a margin of 16 in a row 600
      // wide ends at 583.
      EXPECT_EQ(bubble.bubbleRect().right(), 600 - 16 - 1);
      EXPECT_EQ(bubble.timeRect().right(), 600 - 16 - 1);
    } else {
      EXPECT_EQ(bubble.bubbleRect().left(), 16);
      EXPECT_EQ(bubble.timeRect().left(), 16);
    }
    EXPECT_GT(bubble.timeRect().top(), bubble.bubbleRect().bottom());
    EXPECT_LE(bubble.timeRect().bottom(), bubble.height());
  }
}

TEST(MessageBubbleTest, AWordWiderThanTheBubbleWrapsInsideIt) {
  // A long number or code: no space to break at.
  const std::string word(200, '7');
  const int lineSpacing = QFontMetrics(QApplication::font()).lineSpacing();
  for (bool mine : {true, false}) {
    MessageBubble bubble(message(word, mine));
    // A one-line bubble as the measure: the long word has to add at least two more lines to it.
    MessageBubble shortOne(message("7", mine));
    // Measured over the several lines it is drawn on.
    EXPECT_GE(bubble.heightForWidth(520), shortOne.heightForWidth(520) + 2 * lineSpacing);
    bubble.resize(520, bubble.heightForWidth(520));
    // Fills the whole row with black, so that a pixel of another colour outside the two rectangles
    // must come from text or bubble drawn beyond them.
    bubble.setAutoFillBackground(true);
    QPalette black = bubble.palette();
    black.setColor(QPalette::Window, Qt::black);
    bubble.setPalette(black);
    const QImage image = bubble.grab().toImage();
    // The time stands outside the bubble, so its rectangle counts as allowed ground too.
    const QRegion drawnIn = QRegion(bubble.bubbleRect()) + QRegion(bubble.timeRect());
    int stray = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (!drawnIn.contains(QPoint(x, y)) && image.pixelColor(x, y) != QColor(Qt::black)) ++stray;
      }
    }
    EXPECT_EQ(stray, 0) << (mine ? "sent" : "received");
  }
}

TEST(MessageBubbleTest, AtMostThreeQuartersOfTheScreenWide) {
  const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
  MessageBubble bubble(message(std::string(2000, 'x') + " " + std::string(500, 'y'), false));
  // The row is twice as wide as the screen, so the limit has to come from the screen and not from
  // the row.
  bubble.resize(screenWidth * 2, bubble.heightForWidth(screenWidth * 2));
  EXPECT_LE(bubble.bubbleRect().width(), screenWidth * 3 / 4);
  // Long text wraps into a taller bubble instead.
  MessageBubble shortOne(message("x", false));
  EXPECT_GT(bubble.heightForWidth(screenWidth * 2), shortOne.heightForWidth(screenWidth * 2));
}

TEST(MessageBubbleTest, ShowsOnlyTheFirstAttachmentInsideTheBubble) {
  auto first = std::make_shared<NamedAttachment>("first");
  auto second = std::make_shared<NamedAttachment>("second");
  MessageBubble bubble(message("Result", false, {first, second}));
  bubble.resize(600, bubble.heightForWidth(600));
  bubble.show();
  ASSERT_NE(bubble.attachmentView(), nullptr);
  EXPECT_EQ(bubble.attachmentView()->objectName(), "first");
  // Measuring, resizing and showing must share one built widget, and the second attachment must
  // not be built at all.
  EXPECT_EQ(first->builds, 1);
  EXPECT_EQ(second->builds, 0);
  EXPECT_EQ(bubble.findChild<QWidget*>("second"), nullptr);
  EXPECT_TRUE(bubble.bubbleRect().contains(bubble.attachmentView()->geometry()));
  // The row is taller by the attachment than the same text without one.
  MessageBubble plain(message("Result", false));
  // 30 is the default height of a NamedAttachment; spacing around it may add more.
  EXPECT_GE(bubble.heightForWidth(600) - plain.heightForWidth(600), 30);
}

// An attachment whose provider builds no widget, as the logic's own providers do.
class UndrawnAttachment final : public ChatMessageExtension, public ViewProvider {
 public:
  const std::string& strType() const override { return type_; }
  const ViewProvider& viewProvider() const override { return *this; }

 private:
  std::string type_ = "undrawn";
};

TEST(MessageBubbleTest, AnAttachmentWithoutAWidgetLeavesTheBubblePlain) {
  MessageBubble bubble(message("Result", false, {std::make_shared<UndrawnAttachment>()}));
  MessageBubble plain(message("Result", false));
  // A provider without a widget must cost no room either, so the height has to match the plain
  // bubble exactly.
  EXPECT_EQ(bubble.attachmentView(), nullptr);
  EXPECT_EQ(bubble.heightForWidth(600), plain.heightForWidth(600));
}

TEST(MessageBubbleTest, ColoursComeFromTheKitsTableWithFallbacks) {
  MessageBubble mine(message("a", true));
  MessageBubble theirs(message("b", false));
  EXPECT_EQ(mine.bubbleColor(), chatNamedColor("SentBubble"));
  EXPECT_EQ(theirs.bubbleColor(), chatNamedColor("ReceivedBubble"));
  // Blue is the fallback for this name, so without this check a table that failed to load would go
  // unnoticed.
  EXPECT_NE(chatNamedColor("SentBubble"), QColor(Qt::blue));  // the table has it

  // A path with no table behind it forces the fallbacks: blue for sent bubbles, the palette's
  // window colour for received ones.
  const QString missing = QStringLiteral(":/no/such/table.json");
  EXPECT_EQ(chatNamedColor("SentBubble", missing), QColor(Qt::blue));
  EXPECT_EQ(chatNamedColor("ReceivedBubble", missing),
            QApplication::palette().color(QPalette::Window));
}

TEST(ChatResourcesTest, IconsAreDrawnInTheirTint) {
  const QImage icon = chatIcon("send", QColor(Qt::blue), 32).toImage();
  ASSERT_FALSE(icon.isNull());
  // The circle's rim is the tint; the glyph in the middle stays white.
  const QColor rim = icon.pixelColor(icon.width() / 2, icon.height() / 16 + 1);
  EXPECT_EQ(rim.blue(), 255);
  // Some red is allowed, since smoothing at the edge can mix in other colours.
  EXPECT_LT(rim.red(), 40);
  EXPECT_TRUE(chatIcon("no-such-icon", QColor(Qt::blue), 32).isNull());
}

}  // namespace
}  // namespace halvex
