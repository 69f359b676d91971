#include "halvex/chat/ChatViewModel.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvex/core/DomainError.h"
#include "tests/support/chat/ChatTestLoop.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace halvex {
namespace {

using testing::ScriptedChatServiceProvider;

class NotAChatMessage final : public ChatMessageBase {};

ChatMessage fromUser(std::string text) {
  return ChatMessage(std::move(text), true, std::chrono::system_clock::now());
}
ChatEvent answer(std::string text) {
  return ChatEvent::onReceiveMessage(
      std::make_shared<ChatMessage>(std::move(text), false, std::chrono::system_clock::now()));
}

class ChatViewModelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    provider->release();
    loop.pump();
    model.reset();
    loop.pump();
  }

  void make(ChatConfiguration configuration) {
    model =
        ChatViewModel::create(provider, configuration, loop.main, loop.io.get_executor(), console);
    // What observers see at each change, to check that the state moves before the list.
    model->onMessagesChanged(
        [this] { changes.push_back("messages:" + std::to_string(model->messages().size())); });
    model->onSessionStateChanged([this] {
      changes.push_back(model->sessionState() == ChatSessionState::idle ? "idle" : "waiting");
    });
    loop.pump();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& message : model->messages()) result.push_back(message.text());
    return result;
  }

  std::ostringstream console;
  testing::ChatTestLoop loop;
  std::shared_ptr<ScriptedChatServiceProvider> provider =
      std::make_shared<ScriptedChatServiceProvider>();
  std::shared_ptr<ChatViewModel> model;
  std::vector<std::string> changes;
};

TEST_F(ChatViewModelTest, TurnByTurnWaitsOnlyOnceTheProviderHasReturned) {
  make(ChatConfiguration::chatBot());
  provider->holdSends = true;
  model->send(fromUser("What is 5% of 1000 over 10 years?"));
  // Shown at once, handed over on the provider's side.
  EXPECT_EQ(texts(), std::vector<std::string>{"What is 5% of 1000 over 10 years?"});
  loop.pump();
  ASSERT_EQ(provider->sent.size(), 1u);
  EXPECT_EQ(dynamic_cast<const ChatMessage&>(*provider->sent[0]).id(), model->messages()[0].id());
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);

  provider->release();
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);

  provider->stream()->yield(answer("About 1,629."));
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  EXPECT_EQ(changes, (std::vector<std::string>{"messages:1", "waiting", "idle", "messages:2"}));
  EXPECT_FALSE(model->messages()[1].isFromCurrentUser());
}

TEST_F(ChatViewModelTest, EveryEventEndsTheWaitBeforeItsMessageIsAppended) {
  struct Case {
    const char* name;
    ChatEvent event;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"answer", answer("Done."), "Done."},
      {"error",
       ChatEvent::onError(std::make_exception_ptr(DomainError("Halvex", 3, "Model unavailable"))),
       "Model unavailable"},
      {"stop", ChatEvent::onStopWaitingSessionResponse(), "Response cancelled."},
  };
  make(ChatConfiguration::chatBot());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->send(fromUser("question"));
    loop.pump();
    ASSERT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
    changes.clear();
    provider->stream()->yield(c.event);
    loop.pump();
    EXPECT_EQ(changes, (std::vector<std::string>{
                           "idle", "messages:" + std::to_string(model->messages().size())}));
    EXPECT_EQ(model->messages().back().text(), c.shown);
    EXPECT_FALSE(model->messages().back().isFromCurrentUser());
    EXPECT_TRUE(model->messages().back().extensions().empty());
  }
}

TEST_F(ChatViewModelTest, AnAnswerBeforeTheProviderReturnsLeavesNothingToWaitFor) {
  make(ChatConfiguration::chatBot());
  provider->holdSends = true;
  model->send(fromUser("question"));
  loop.pump();
  provider->stream()->yield(answer("quick answer"));
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  provider->release();
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  EXPECT_EQ(texts(), (std::vector<std::string>{"question", "quick answer"}));
  // The next turn waits as usual.
  provider->holdSends = false;
  model->send(fromUser("next"));
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
}

TEST_F(ChatViewModelTest, ARefusedMessageStillLeavesTheTurnWaiting) {
  make(ChatConfiguration::chatBot());
  provider->acceptMessages = false;
  model->send(fromUser("question"));
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
  EXPECT_EQ(texts(), std::vector<std::string>{"question"});
}

TEST_F(ChatViewModelTest, APayloadThatIsNotAChatMessageChangesNothing) {
  make(ChatConfiguration::chatBot());
  model->send(fromUser("question"));
  loop.pump();
  changes.clear();
  provider->stream()->yield(ChatEvent::onReceiveMessage(std::make_shared<NotAChatMessage>()));
  loop.pump();
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
  EXPECT_EQ(model->messages().size(), 1u);
}

TEST_F(ChatViewModelTest, DefaultConfigurationNeverLeavesIdleAndClearsWithoutStopping) {
  make(ChatConfiguration::defaultConfiguration());
  model->send(fromUser("one"));
  model->send(fromUser("two"));
  loop.pump();
  provider->stream()->yield(answer("first answer"));
  provider->stream()->yield(ChatEvent::onStopWaitingSessionResponse());
  provider->stream()->yield(
      ChatEvent::onError(std::make_exception_ptr(std::runtime_error("broken"))));
  loop.pump();
  EXPECT_EQ(texts(), (std::vector<std::string>{"one", "two", "first answer", "Response cancelled.",
                                               "broken"}));
  model->clearChat();
  loop.pump();
  EXPECT_TRUE(model->messages().empty());
  EXPECT_EQ(provider->stopRequests, 0);
  for (const auto& change : changes) EXPECT_EQ(change.rfind("messages:", 0), 0u) << change;
}

TEST_F(ChatViewModelTest, ClearEmptiesAtOnceWhileTheStopIsStillPending) {
  make(ChatConfiguration::chatBot());
  model->send(fromUser("question"));
  loop.pump();
  provider->holdStops = true;
  model->clearChat();
  EXPECT_TRUE(model->messages().empty());
  loop.pump();
  EXPECT_EQ(provider->stopRequests, 1);
  EXPECT_EQ(provider->heldCalls(), 1);
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
  // The state follows the provider's resulting event, not the request.
  provider->release();
  provider->stream()->yield(ChatEvent::onStopWaitingSessionResponse());
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  EXPECT_EQ(texts(), std::vector<std::string>{"Response cancelled."});
}

TEST_F(ChatViewModelTest, FailingProviderCallsAreReportedOnTheConsoleOnly) {
  make(ChatConfiguration::chatBot());
  provider->sendError = std::make_exception_ptr(DomainError("Halvex", 1, "offline"));
  provider->stopError = std::make_exception_ptr(std::runtime_error("cannot stop"));
  model->send(fromUser("question"));
  loop.pump();
  model->stopResponse();
  loop.pump();
  EXPECT_EQ(console.str(), "Error while sending a chat message: offline\nError:cannot stop\n");
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  EXPECT_EQ(texts(), std::vector<std::string>{"question"});
}

TEST_F(ChatViewModelTest, EventsQueuedBeforeTheModelExistedArriveInOrder) {
  provider->stream()->yield(answer("early one"));
  provider->stream()->yield(answer("early two"));
  make(ChatConfiguration::defaultConfiguration());
  EXPECT_EQ(texts(), (std::vector<std::string>{"early one", "early two"}));
  EXPECT_EQ(model->getChatServiceProvider(), provider);
}

TEST_F(ChatViewModelTest, ReleasingTheModelEndsItsStream) {
  make(ChatConfiguration::defaultConfiguration());
  std::weak_ptr<ChatViewModel> weak = model;
  provider->stream()->yield(answer("too late"));
  model.reset();
  EXPECT_TRUE(weak.expired());
  loop.io.restart();
  loop.io.poll();
  // Nothing is handed to the main thread for a chat that is gone.
  EXPECT_EQ(loop.main.pending(), 0u);
  // The observing task has finished: nothing is left waiting on the loop.
  loop.io.restart();
  EXPECT_EQ(loop.io.run_for(std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(loop.io.stopped());
}

}  // namespace
}  // namespace halvex
