// The demo's chat window on a real X server with a scripted calculator agent:
// type a question, press send, get the answer bubble with its calculator
// button, open the calculator sheet (twice: fresh each time) and close it,
// and keep screenshots in the build folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <boost/asio/thread_pool.hpp>

#include "examples/halvex-demo/ChatWindow.h"
#include "halvex/chat/ChatViewModel.h"
#include "halvex/ui/ChatBotInputView.h"
#include "halvex/ui/ChatView.h"
#include "halvex/ui/CompoundViewButton.h"
#include "halvex/ui/CompoundingCalculatorView.h"
#include "halvex/ui/LazyMessageColumn.h"
#include "halvex/ui/MessageBubble.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/ScopedLocale.h"
#include "tests/support/chat/ScriptedCalculatorAgent.h"
#include "tests/support/qt/UiTesting.h"

namespace halvex::demo {
namespace {

// Runs the chat window against a scripted agent, with a two-thread pool for the chat's work and
// the Qt application's thread for the UI. Member order matters: window is declared last because
// its constructor uses main, chatThread and agent, and being last it is also destroyed first,
// while those still exist.
class ChatWindowTest : public ::testing::Test {
 protected:
  ChatWindowTest()
      : window(main, chatThread.get_executor(), std::make_shared<FoundationModelApp>(agents())) {}

  // The destructor body runs before any member is destroyed, so the agent is released while the
  // window and the pool are still there. The pool's destructor joins its threads, and a turn still
  // blocking one of them would hang it.
  ~ChatWindowTest() override { agent->release(); }

  // Called from the constructor's initialiser list, which works only because agent is already
  // initialised by then. The first answer is scripted before the window gets the agent, so a test
  // can ask its first question without further setup.
  std::vector<std::shared_ptr<LMAgent>> agents() {
    agent->script(
        testing::ScriptedCalculatorAgent::Turn::answering(testing::ScriptedCalculatorAgent::answer(
            "Invested at 5% a year, 1,000 grows to about 1,629 in 10 years.", 1628.89)));
    return {agent};
  }

  // Types the question into the chat's input and sends it, as a user does.
  void ask(const char* question) {
    ChatView* chat = window.chatView();
    QPlainTextEdit* editor = chat->inputView()->editor();
    // The click gives the editor the focus, as a user's would. Nothing here waits for the answer;
    // callers do that themselves.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton);
    QTest::keyClicks(editor, question);
    QTest::mouseClick(chat->inputView()->sendButton(), Qt::LeftButton);
  }

  // Asks as above; true once the question and its answer are shown and the chat
  // takes questions again.
  bool askedAndAnswered(const char* question) {
    ChatView* chat = window.chatView();
    // A finished turn adds two rows, the question and its answer, so an empty chat goes from 0 to
    // 2. The count is taken before asking, since rows may appear as soon as the question is sent.
    // The second wait covers the time between the answer's row showing and the send button's
    // return.
    const std::size_t before = chat->messageList()->rowCount();
    ask(question);
    return testing::waitUntil([&] { return chat->messageList()->rowCount() == before + 2; }) &&
           testing::waitUntil([&] { return chat->inputView()->sendButton()->isVisible(); });
  }

  void save(QWidget& widget, const char* name) {
    // Keeps the event loop running for a moment so that pending layout and painting are done
    // before the grab.
    QTest::qWait(150);
    const QString path = QString(SCREENSHOT_DIR) + "/" + name;
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
  }

  testing::ScopedLocale locale{"en_US"};
  QtMainExecutor main{qApp};
  std::shared_ptr<testing::ScriptedCalculatorAgent> agent =
      std::make_shared<testing::ScriptedCalculatorAgent>();
  boost::asio::thread_pool chatThread{2};
  ChatWindow window;
};

TEST_F(ChatWindowTest, AskTheCalculatorAgentAndOpenTheCalculator) {
  // Stops at once on another platform plugin, such as offscreen, where the test would not exercise
  // a real X server.
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_TRUE(testing::showActive(window));
  ChatView* chat = window.chatView();
  LazyMessageColumn* list = chat->messageList();
  QPlainTextEdit* editor = chat->inputView()->editor();

  QTest::mouseClick(editor->viewport(), Qt::LeftButton);
  QTest::keyClicks(editor, "What will 1000 at 5% be worth in 10 years?");
  QTest::mouseClick(chat->inputView()->sendButton(), Qt::LeftButton);

  ASSERT_TRUE(testing::waitUntil([&] { return list->rowCount() == 2; }));
  EXPECT_EQ(agent->prompts(),
            std::vector<std::string>{"What will 1000 at 5% be worth in 10 years?"});
  EXPECT_TRUE(editor->toPlainText().isEmpty());
  // The row count can reach 2 before the row has a widget, so the view is waited for separately
  // and checked for null before it is used.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return list->rowView(1) != nullptr && list->rowView(1)->isVisible(); }));
  MessageBubble* answer = list->rowView(1);
  EXPECT_EQ(answer->message().text(),
            "Invested at 5% a year, 1,000 grows to about 1,629 in 10 years.");
  // The cast gives null both for an answer without an attachment and for an attachment of another
  // kind.
  auto* button = dynamic_cast<CompoundViewButton*>(answer->attachmentView());
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(testing::waitUntil([&] { return chat->inputView()->sendButton()->isVisible(); }));
  save(window, "chat-window.png");

  // The first pass changes the principal before closing, so a calculator kept from that pass would
  // show 123456 in the second one and fail the comparison.
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return button->sheet() != nullptr && button->sheet()->isVisible(); }));
    QDialog* sheet = button->sheet();
    auto* calculator = sheet->findChild<CompoundingCalculatorView*>("calculatorView");
    ASSERT_NE(calculator, nullptr);
    // A fresh calculator every time, whatever the answer's result holds.
    EXPECT_TRUE(calculator->viewModel()->strResult().empty());
    // The expected principal is read from a newly made view model, so the check follows the
    // default if that changes.
    EXPECT_EQ(calculator->viewModel()->principal(),
              CompoundingCalculatorViewModel(main, chatThread.get_executor()).principal());
    if (opening == 0) {
      save(*sheet, "chat-calculator-sheet.png");
      calculator->viewModel()->setPrincipal(123456);
    }
    QTest::mouseClick(sheet->findChild<QToolButton*>("closeButton"), Qt::LeftButton);
    // The next pass waits for a non-null sheet, so the old one has to be gone first or it would be
    // taken for the new one.
    ASSERT_TRUE(testing::waitUntil([&] { return button->sheet() == nullptr; }));
    EXPECT_FALSE(button->isPresented());
  }
}

TEST_F(ChatWindowTest, NewTopicEmptiesTheChatAndStartsAFreshConversation) {
  ASSERT_TRUE(testing::showActive(window));
  ChatView* chat = window.chatView();
  LazyMessageColumn* list = chat->messageList();
  ASSERT_TRUE(askedAndAnswered("What will 1000 at 5% be worth in 10 years?"));

  auto* toolBar = window.findChild<QToolBar*>("chatToolBar");
  ASSERT_NE(toolBar, nullptr);
  // Clicks the action's actual tool bar button instead of triggering the action, so the button's
  // presence and visibility are tested too.
  QWidget* button = toolBar->widgetForAction(window.newTopicAction());
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(testing::waitUntil([&] { return agent->newSessions() == 1; }));
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(chat->viewModel()->messages().empty());
  save(window, "chat-new-topic.png");

  // The chat goes on with the fresh conversation.
  ask("And at 6%?");
  // Two rows in total show that counting began again from an empty list; with the first topic's
  // rows still there it would be four.
  ASSERT_TRUE(testing::waitUntil([&] { return list->rowCount() == 2; }));
  EXPECT_EQ(agent->prompts().back(), "And at 6%?");
}

// Starts a new topic while the second question is still held by the agent, then checks that
// neither that question nor its late answer shows up in the emptied chat.
TEST_F(ChatWindowTest, NewTopicWhileAnAnswerIsPendingStaysEmpty) {
  ASSERT_TRUE(testing::showActive(window));
  ChatView* chat = window.chatView();
  LazyMessageColumn* list = chat->messageList();
  ASSERT_TRUE(askedAndAnswered("What will 1000 at 5% be worth in 10 years?"));
  // The next question waits on the model until it is stopped.
  agent->script(testing::ScriptedCalculatorAgent::Turn::held(
      testing::ScriptedCalculatorAgent::answer("Too late for this topic.", 1.0)));
  // Plain ask() is used because askedAndAnswered() would wait for a turn that is being held.
  ask("And at 6%?");
  ASSERT_TRUE(testing::waitUntil([&] { return chat->inputView()->stopButton()->isVisible(); }));
  // The stop button shows only that the chat is busy. Waiting for the held turn as well makes sure
  // the agent has reached it, so the new topic interrupts a turn in progress and not one about to
  // start.
  ASSERT_TRUE(testing::waitUntil([&] { return agent->heldTurns() == 1; }));

  // The shortcut goes to the editor, where the focus is while typing, so it has to work from
  // there.
  QTest::keyClick(chat->inputView()->editor(), Qt::Key_N, Qt::ControlModifier);
  // The stopped turn has ended once the chat takes questions again.
  ASSERT_TRUE(testing::waitUntil([&] { return chat->inputView()->sendButton()->isVisible(); }));
  // An answer that must not appear gives no condition to wait for, so a late one gets a fixed time
  // to arrive before the checks.
  QTest::qWait(200);
  EXPECT_EQ(agent->newSessions(), 1);
  EXPECT_EQ(list->rowCount(), 0);
  EXPECT_TRUE(chat->viewModel()->messages().empty());
  save(window, "chat-new-topic-while-pending.png");
}

TEST_F(ChatWindowTest, LongWordsWrapInsideTheEditorAndTheBubbles) {
  ASSERT_TRUE(testing::showActive(window));
  ChatView* chat = window.chatView();
  QPlainTextEdit* editor = chat->inputView()->editor();
  // The account code and the long number contain no spaces, so they fit a line only if wrapping
  // also breaks inside words.
  const QString question =
      "Is DE89370400440532013000DE89370400440532013000DE89370400440532013000XX a valid "
      "account, and what will 123456789012345678901234567890123456789012345678901234567890 "
      "at 5% be worth?";
  QTest::mouseClick(editor->viewport(), Qt::LeftButton);
  QTest::keyClicks(editor, question);
  // The editor grows to show all of it.
  EXPECT_GT(editor->height(), ChatBotInputView::minHeight);
  save(window, "chat-long-words-typed.png");
  QTest::mouseClick(chat->inputView()->sendButton(), Qt::LeftButton);
  LazyMessageColumn* list = chat->messageList();
  ASSERT_TRUE(testing::waitUntil(
      [&] { return list->rowCount() == 2 && list->rowView(1) && list->rowView(1)->isVisible(); }));
  // Lets scrolling and layout settle before the geometry is read and the picture taken.
  QTest::qWait(400);
  MessageBubble* mine = list->rowView(0);
  ASSERT_NE(mine, nullptr);
  // Row 0 is the user's own question. Its bubble must lie within the row widget, which fails if an
  // unbroken word pushes the bubble wider than the row.
  EXPECT_TRUE(mine->rect().contains(mine->bubbleRect()));
  save(window, "chat-long-words.png");
}

}  // namespace
}  // namespace halvex::demo
