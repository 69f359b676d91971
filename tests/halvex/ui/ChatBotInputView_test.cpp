/*
 * Tests the chat's input row at two levels. ChatBotInputView alone, with an empty callback, is
 * used for editor height, wrapping, padding and the enabled state of the send button. A whole
 * ChatView is used where sending matters, so that text travels from the editor through the model
 * to the fixture's provider. Those tests call settle() after an action and before looking at
 * messages, focus or buttons.
 */
#include "halvex/ui/ChatBotInputView.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "halvex/ui/ChatView.h"
#include "tests/halvex/ui/ChatWidgetFixture.h"

namespace halvex {
namespace {

using ChatBotInputViewTest = testing::ChatWidgetFixture;

TEST_F(ChatBotInputViewTest, EditorGrowsWithItsTextBetween44And100) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatBotInputView input(model, [] {});
  // With no text the wanted height is already the minimum. textHeight() is not capped, as the
  // 30-line case shows, while the editor's own height stays between 44 and 100.
  EXPECT_EQ(input.textHeight(), 44);
  EXPECT_EQ(input.editor()->height(), ChatBotInputView::minHeight);
  input.setText("One line");
  EXPECT_EQ(input.editor()->height(), 44);
  input.setText("two\nlines");
  EXPECT_GT(input.editor()->height(), 44);
  EXPECT_LE(input.editor()->height(), 100);
  input.setText(QString("line\n").repeated(30));
  EXPECT_GT(input.textHeight(), 100);
  EXPECT_EQ(input.editor()->height(), ChatBotInputView::maxHeight);
  input.setText("");
  EXPECT_EQ(input.editor()->height(), 44);
  EXPECT_EQ(input.editor()->placeholderText(), "Message");
}

TEST_F(ChatBotInputViewTest, EditorMeasuresTextAsItWrapsAtItsOwnWidth) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatBotInputView input(model, [] {});
  input.resize(400, 80);
  input.show();
  QPlainTextEdit* editor = input.editor();
  const QFontMetrics metrics(editor->font());
  // Wider than the editor, narrower than the screen.
  QString words;
  while (metrics.horizontalAdvance(words) < editor->width() * 3 / 2) words += "word ";
  // Guards the test itself: words too wide even for the screen would wrap at that width too, and a
  // height measured against the wrong width could go unnoticed.
  ASSERT_LT(metrics.horizontalAdvance(words), input.screen()->geometry().width() - 100);
  // One word wider than the editor, with nowhere to break but inside it.
  const QString code(editor->width() / metrics.horizontalAdvance('7') * 3 / 2, '7');
  // The second text is sized in whole digits: with an editor 300 wide and a digit 8 wide, 300 / 8
  // gives 37, and 37 * 3 / 2 gives 55 digits, or 440 pixels. It needs a second line but offers no
  // space to break at.
  for (const QString& text : {words, code}) {
    input.setText(text);
    QApplication::processEvents();
    // Two lines plus 8 pixels of padding above and below; with a line spacing of 15 that is at
    // least 46.
    EXPECT_GE(editor->height(), 2 * metrics.lineSpacing() + 16) << text.size();
    EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0) << "all of it in view";
  }
}

TEST_F(ChatBotInputViewTest, TextSitsEightPixelsInsideTheBorderAndTheTypedLineStaysInView) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatBotInputView input(model, [] {});
  input.resize(400, 160);
  input.show();
  QPlainTextEdit* editor = input.editor();
  input.setText("One line");
  QApplication::processEvents();
  // cursorRect() is in viewport coordinates, so it is mapped to the editor to count the border and
  // padding. The expected x holds only while the cursor stands before the first character, which
  // is where setText has to leave it.
  const QPoint start = editor->viewport()->mapTo(editor, editor->cursorRect().topLeft());
  // Inside the 1-pixel border.
  EXPECT_EQ(start.x(), 1 + 8);
  EXPECT_EQ(start.y(), 1 + 8);
  // At the cap: the line typed last is whole in view, clear of the bottom padding.
  input.setText(QString("line\n").repeated(30) + "last");
  // Moving the cursor to the end makes the editor scroll to it, as happens when a user types the
  // last line.
  editor->moveCursor(QTextCursor::End);
  QApplication::processEvents();
  EXPECT_EQ(editor->height(), ChatBotInputView::maxHeight);
  const QRect cursor = editor->cursorRect();
  EXPECT_GE(cursor.top(), 0);
  EXPECT_LE(cursor.bottom(), editor->viewport()->height());
  // The padding must lie outside the viewport, or scrolled text would run into it: at a height of
  // 100 the viewport may end no lower than 92.
  EXPECT_LE(editor->viewport()->mapTo(editor, QPoint(0, editor->viewport()->height())).y(),
            editor->height() - 8);
}

TEST_F(ChatBotInputViewTest, SendIsOfferedOnlyForText) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatBotInputView input(model, [] {});
  EXPECT_FALSE(input.sendButton()->isEnabled());
  input.setText(" ");
  // The test is on the raw text: a space enables the button (sending then refuses it).
  EXPECT_TRUE(input.sendButton()->isEnabled());
}

TEST_F(ChatBotInputViewTest, SendsTheTextAsTypedAndRefusesBlankText) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  struct Case {
    QString typed;
    bool sent;
  };
  // Whitespace alone is refused, but whitespace around real text is kept: the second case must
  // arrive with both pairs of spaces and the third with its leading newline.
  const Case cases[] = {{"  \n\t \n", false}, {"  total after 5 years?  ", true}, {"\nHi", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const std::size_t before = model->messages().size();
    view.inputView()->setText(c.typed);
    // Calls the send path directly, because the button is enabled for blank text and the refusal
    // has to happen here.
    view.sendCurrentText();
    settle();
    if (c.sent) {
      ASSERT_EQ(model->messages().size(), before + 1);
      EXPECT_EQ(model->messages().back().text(), c.typed.toStdString());
      EXPECT_TRUE(model->messages().back().isFromCurrentUser());
      EXPECT_TRUE(view.messageText().isEmpty());
    } else {
      EXPECT_EQ(model->messages().size(), before);
      // Refused text stays in the editor, whereas sent text is cleared.
      EXPECT_EQ(view.messageText(), c.typed);
    }
  }
  // Counts what reached the provider over the whole loop: two of the three cases, so the blank one
  // was not passed on.
  EXPECT_EQ(provider->sent.size(), 2u);
}

TEST_F(ChatBotInputViewTest, SendingEmptiesTheEditorAndTakesItsFocus) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.resize(500, 400);
  view.show();
  view.activateWindow();
  // A widget has focus only in the active window. Without this wait the later check that focus is
  // gone could pass without focus ever having been there.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  QPlainTextEdit* editor = view.inputView()->editor();
  editor->setFocus();
  QTest::keyClicks(editor, "How long to reach 10000?");
  ASSERT_TRUE(editor->hasFocus());
  QTest::mouseClick(view.inputView()->sendButton(), Qt::LeftButton);
  settle();
  EXPECT_FALSE(editor->hasFocus());
  EXPECT_TRUE(editor->toPlainText().isEmpty());
  EXPECT_EQ(editor->placeholderText(), "Message");
  ASSERT_EQ(model->messages().size(), 1u);
  EXPECT_EQ(model->messages()[0].text(), "How long to reach 10000?");
}

TEST_F(ChatBotInputViewTest, TurnByTurnShowsStopWhileWaiting) {
  auto model = makeModel(ChatConfiguration::chatBot());
  ChatView view(model);
  // isVisible() is false for a child of a hidden window, so the view must be shown before the
  // buttons can be compared.
  view.show();
  ChatBotInputView* input = view.inputView();
  EXPECT_TRUE(input->sendButton()->isVisible());
  EXPECT_FALSE(input->stopButton()->isVisible());

  view.inputView()->setText("question");
  QTest::mouseClick(input->sendButton(), Qt::LeftButton);
  settle();
  // Sending moves the model to waiting, and that state goes with the swap of the two buttons. An
  // ASSERT is used because the stop steps below make no sense without it.
  ASSERT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
  EXPECT_FALSE(input->sendButton()->isVisible());
  EXPECT_TRUE(input->stopButton()->isVisible());

  QTest::mouseClick(input->stopButton(), Qt::LeftButton);
  settle();
  EXPECT_EQ(provider->stopRequests, 1);
  // The click only has to produce one stop request; the test then plays the provider's part and
  // yields the event that ends the wait, before it expects the send button back.
  provider->stream()->yield(ChatEvent::onStopWaitingSessionResponse());
  settle();
  EXPECT_TRUE(input->sendButton()->isVisible());
  EXPECT_FALSE(input->stopButton()->isVisible());
}

// Counterpart of the previous test: the same question is sent with the default configuration, no
// reply is yielded, and the buttons must not swap.
TEST_F(ChatBotInputViewTest, WithoutTurnsTheSendButtonStays) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.show();
  view.inputView()->setText("question");
  view.sendCurrentText();
  settle();
  EXPECT_TRUE(view.inputView()->sendButton()->isVisible());
  EXPECT_FALSE(view.inputView()->stopButton()->isVisible());
}

}  // namespace
}  // namespace halvex
