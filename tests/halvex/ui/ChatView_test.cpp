#include "halvex/ui/ChatView.h"

#include <QApplication>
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

// Rows of a list at rest: one under the other from the top padding on, none
// overlapping or apart, the last ending at the bottom anchor.
void expectRowsInPlace(const LazyMessageColumn& list) {
  const int value = list.verticalScrollBar()->value();
  int expectedTop = LazyMessageColumn::kPadding - value;
  bool placedAny = false;
  for (std::size_t i = 0; i < list.rowCount(); ++i) {
    MessageBubble* row = list.rowView(i);
    if (row == nullptr || !row->isVisible()) {
      // An unbuilt or hidden row still takes its room; its height is unknown
      // here, so the check starts again at the next shown row.
      placedAny = false;
      continue;
    }
    if (placedAny) {
      EXPECT_EQ(row->geometry().top(), expectedTop) << "row " << i;
    }
    expectedTop = row->geometry().bottom() + 1;
    placedAny = true;
  }
  if (list.rowView(list.rowCount() - 1) != nullptr &&
      value == list.verticalScrollBar()->maximum()) {
    EXPECT_EQ(list.rowView(list.rowCount() - 1)->geometry().bottom() + 1 +
                  LazyMessageColumn::kAnchorHeight + LazyMessageColumn::kPadding,
              list.viewport()->height());
  }
}

TEST_F(ChatViewTest, ABurstOfRowsWithAttachmentsLandsInPlace) {
  // Attachments taller and smaller than the stand-in a row is measured with
  // until it is built: building rows moves the bottom, and the scroll with it.
  for (const QSize size : {QSize(60, 90), QSize(20, 6)}) {
    LazyMessageColumn list;
    list.resize(480, 360);
    list.show();
    auto attachment = std::make_shared<testing::NamedAttachment>("attachment", size);
    for (int burst = 0; burst < 3; ++burst) {
      for (int i = 0; i < 12; ++i) {
        list.append(ChatMessage("answer " + std::to_string(i), false,
                                std::chrono::system_clock::now(), {attachment}));
      }
      list.scrollToBottom();
      QTest::qWait(450);
      EXPECT_EQ(list.verticalScrollBar()->value(), list.bottomAnchorPosition()) << size.height();
      expectRowsInPlace(list);
    }
    // Dragged from the top straight to the end, over rows not built yet.
    list.verticalScrollBar()->setValue(0);
    for (int i = 0; i < 30; ++i) {
      list.append(ChatMessage("later " + std::to_string(i), false, std::chrono::system_clock::now(),
                              {attachment}));
    }
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
    expectRowsInPlace(list);
  }
}

TEST_F(ChatViewTest, ResizingKeepsTheBottomInView) {
  auto model = makeModel(ChatConfiguration::defaultConfiguration());
  ChatView view(model);
  view.resize(480, 480);
  view.show();
  for (int i = 0; i < 40; ++i) provider->stream()->yield(answer("message " + std::to_string(i)));
  settle();
  QTest::qWait(450);
  LazyMessageColumn* list = view.messageList();
  for (const int height : {300, 200, 420}) {
    view.resize(480, height);
    QApplication::processEvents();
    EXPECT_EQ(list->verticalScrollBar()->value(), list->bottomAnchorPosition()) << height;
    MessageBubble* last = list->rowView(39);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isVisible());
    expectRowsInPlace(*list);
  }
  // Read further up, a smaller window keeps the same last line in view.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() - 200);
  const int bottomBefore = list->verticalScrollBar()->value() + list->viewport()->height();
  view.resize(480, 300);
  QApplication::processEvents();
  EXPECT_EQ(list->verticalScrollBar()->value() + list->viewport()->height(), bottomBefore);
}

}  // namespace
}  // namespace halvex
