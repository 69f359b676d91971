#include "halvex/ui/ChatView.h"

#include <QScrollBar>
#include <QTest>

#include "halvex/ui/LazyMessageColumn.h"
#include "halvex/ui/MessageBubble.h"
#include "tests/halvex/ui/ChatWidgetFixture.h"

namespace halvex {
namespace {

using ChatViewTest = testing::ChatWidgetFixture;

ChatEvent answer(std::string text) {
  return ChatEvent::onReceiveMessage(
      std::make_shared<ChatMessage>(std::move(text), false, std::chrono::system_clock::now()));
}

TEST_F(ChatViewTest, EachAppendedMessageEasesToTheBottom) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.resize(480, 360);
  view.show();
  EXPECT_EQ(view.windowTitle(), "Chat");
  LazyMessageColumn* list = view.messageList();

  for (int i = 0; i < 30; ++i)
    provider->stream()->yield(answer("Answer number " + std::to_string(i)));
  settle();
  QPropertyAnimation* animation = list->scrollAnimation();
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->duration(), 300);
  EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::OutCubic);
  QTest::qWait(450);
  EXPECT_GT(list->bottomAnchorPosition(), 0);
  EXPECT_EQ(list->verticalScrollBar()->value(), list->bottomAnchorPosition());
  MessageBubble* last = list->rowView(29);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->isVisible());
  EXPECT_LE(last->geometry().bottom(), list->viewport()->height());
}

TEST_F(ChatViewTest, ClearingDoesNotScroll) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.resize(480, 360);
  view.show();
  for (int i = 0; i < 5; ++i) provider->stream()->yield(answer("a"));
  settle();
  QTest::qWait(350);
  QPropertyAnimation* before = view.messageList()->scrollAnimation();
  model->clearChat();
  settle();
  EXPECT_EQ(view.messageList()->rowCount(), 0u);
  EXPECT_EQ(view.messageList()->scrollAnimation(), before);
}

TEST_F(ChatViewTest, ShowsExistingMessagesAtTheBottomWhenFirstShown) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  for (int i = 0; i < 40; ++i) provider->stream()->yield(answer("earlier " + std::to_string(i)));
  settle();
  ChatView view(model);
  view.resize(480, 360);
  view.show();
  settle();
  QTest::qWait(450);
  EXPECT_EQ(view.messageList()->rowCount(), 40u);
  EXPECT_EQ(view.messageList()->verticalScrollBar()->value(),
            view.messageList()->bottomAnchorPosition());
}

TEST_F(ChatViewTest, BuildsOnlyTheRowsThatComeIntoView) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.resize(480, 360);
  view.show();
  for (int i = 0; i < 500; ++i) provider->stream()->yield(answer("message " + std::to_string(i)));
  settle();
  QTest::qWait(450);
  EXPECT_EQ(view.messageList()->rowCount(), 500u);
  // Only rows the scroll passed over were built (at most a view's worth per animation frame).
  EXPECT_LT(view.messageList()->builtRowCount(), 250u);
  // Scrolling to the top builds the rows found there.
  view.messageList()->verticalScrollBar()->setValue(0);
  ASSERT_NE(view.messageList()->rowView(0), nullptr);
  EXPECT_TRUE(view.messageList()->rowView(0)->isVisible());
  EXPECT_EQ(view.messageList()->rowView(0)->message().text(), "message 0");
}

}  // namespace
}  // namespace halvex
