/*
 * Drives the chat view model from both sides: the user's calls to send, stop and clear, and the
 * provider's events arriving on its stream. Most tests use a scripted provider whose calls can be
 * held, refused or made to fail, and advance by pumping a test loop, so the moment between a
 * request and its result can be examined. In turn-by-turn mode the state goes to waiting once a
 * send returns and back to idle when an event ends the turn. One test swaps in the calculator
 * provider with a real agent.
 */
#include "halvex/chat/ChatViewModel.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "halvex/chat/LMCalculatorChatServiceProvider.h"
#include "halvex/core/DomainError.h"
#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/LMCalculatorAgent.h"
#include "tests/support/CalculatorConversation.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/chat/ChatTestLoop.h"
#include "tests/support/chat/ScriptedChatServiceProvider.h"

namespace halvex {
namespace {

using testing::ScriptedChatServiceProvider;

// A valid payload for the stream that fails the cast to ChatMessage.
class NotAChatMessage final : public ChatMessageBase {};

class NoView final : public ViewProvider {};

ChatMessage fromUser(std::string text) {
  return ChatMessage(std::move(text), true, std::chrono::system_clock::now());
}
// Without inReplyTo the event names no question, so it is shown even after the chat has been
// cleared.
ChatEvent answer(std::string text, std::optional<Uuid> inReplyTo = std::nullopt) {
  return ChatEvent::onReceiveMessage(
      std::make_shared<ChatMessage>(std::move(text), false, std::chrono::system_clock::now()),
      inReplyTo);
}

class ChatViewModelTest : public ::testing::Test {
 protected:
  // Held provider calls are let go first so that their coroutines can finish, and the last pump
  // lets the model's observing task end after the model is gone.
  void TearDown() override {
    provider->release();
    loop.pump();
    model.reset();
    loop.pump();
  }

  // Observers are attached before the first pump, so changes also records events that were already
  // waiting in the stream.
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
  // Declared after model and therefore destroyed before it; the observers write here, which is why
  // TearDown resets the model itself.
  std::vector<std::string> changes;
};

TEST_F(ChatViewModelTest, TurnByTurnWaitsOnlyOnceTheProviderHasReturned) {
  make(ChatConfiguration::chatBot());
  // Suspends the provider inside the send, which exposes the state between handing a message over
  // and the provider's return.
  provider->holdSends = true;
  model->send(fromUser("What is 5% of 1000 over 10 years?"));
  // Shown at once, handed over on the provider's side.
  EXPECT_EQ(texts(), std::vector<std::string>{"What is 5% of 1000 over 10 years?"});
  loop.pump();
  ASSERT_EQ(provider->sent.size(), 1u);
  // The provider must receive the very message on display, because its id is what later events use
  // to name their question.
  EXPECT_EQ(dynamic_cast<const ChatMessage&>(*provider->sent[0]).id(), model->messages()[0].id());
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);

  provider->release();
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);

  provider->stream()->yield(answer("About 1,629."));
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  // The order is the point: "idle" comes before "messages:2", so an observer of the list never
  // sees the answer while the state still says waiting.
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
  // The cases share one model, so the list keeps growing (2, 4, then 6 messages) and the expected
  // count is taken from the model.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->send(fromUser("question"));
    loop.pump();
    ASSERT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
    // Drops the entries made by sending, leaving just those the event causes.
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
  // The send returns after its answer has been shown. Going to waiting now would leave the chat
  // stuck, as no further event is due for this turn.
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
  // A refusal is a normal return, not an exception, so the turn goes on waiting; a send that
  // throws leaves the state idle instead.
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
  // Clears the record of the send, so an empty list afterwards proves that the payload triggered
  // neither observer.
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
  // Sent without waiting for an answer to the first, which this configuration permits.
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
  // rfind at position 0 is a prefix test. An "idle" or "waiting" entry would fail it, so this
  // shows that the state observer never fired.
  for (const auto& change : changes) EXPECT_EQ(change.rfind("messages:", 0), 0u) << change;
}

TEST_F(ChatViewModelTest, ClearEmptiesAtOnceWhileTheStopIsStillPending) {
  make(ChatConfiguration::chatBot());
  model->send(fromUser("question"));
  loop.pump();
  provider->holdStops = true;
  model->clearChat();
  // Checked before pumping: the list is emptied within the call itself, not by a later step of the
  // loop.
  EXPECT_TRUE(model->messages().empty());
  loop.pump();
  EXPECT_EQ(provider->stopRequests, 1);
  // The stop request has reached the provider and is suspended there.
  EXPECT_EQ(provider->heldCalls(), 1);
  EXPECT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
  // The state follows the provider's resulting event, not the request.
  provider->release();
  provider->stream()->yield(ChatEvent::onStopWaitingSessionResponse());
  loop.pump();
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  // The stop event names no question, so its notice appears in the emptied chat.
  EXPECT_EQ(texts(), std::vector<std::string>{"Response cancelled."});
}

TEST_F(ChatViewModelTest, EventsOfAQuestionClearedAwayEndTheWaitButShowNothing) {
  make(ChatConfiguration::chatBot());
  // Builds each kind of ending tied to a question. The kind is turned into a std::string because
  // comparing two const char* values would compare addresses.
  const auto ending = [](const char* kind, const Uuid& question) {
    if (std::string(kind) == "answer") return answer("old answer", question);
    if (std::string(kind) == "error")
      return ChatEvent::onError(std::make_exception_ptr(std::runtime_error("old error")), question);
    return ChatEvent::onStopWaitingSessionResponse(question);
  };
  for (const char* kind : {"answer", "error", "stop"}) {
    SCOPED_TRACE(kind);
    model->send(fromUser("old question"));
    loop.pump();
    // Copied before the clear, which removes the message it is read from.
    const Uuid question = model->messages().back().id();
    ASSERT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);
    model->clearChat();
    // Queued with no pump since the clear, so the wait ends through this event while its text
    // stays out of the list.
    provider->stream()->yield(ending(kind, question));
    loop.pump();
    EXPECT_TRUE(model->messages().empty());
    EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  }
  // An answer to a question the chat still holds is shown as ever.
  model->send(fromUser("new question"));
  loop.pump();
  provider->stream()->yield(answer("new answer", model->messages().back().id()));
  loop.pump();
  EXPECT_EQ(texts(), (std::vector<std::string>{"new question", "new answer"}));
}

TEST_F(ChatViewModelTest, AnswersToQuestionsAskedBeforeAClearStayOut) {
  make(ChatConfiguration::defaultConfiguration());
  model->send(fromUser("one"));
  model->send(fromUser("two"));
  loop.pump();
  // Both ids are taken by value now; after the clear the list no longer holds these messages.
  const Uuid one = model->messages()[0].id();
  const Uuid two = model->messages()[1].id();
  provider->stream()->yield(answer("answer to one", one));
  loop.pump();
  model->clearChat();
  model->send(fromUser("three"));
  loop.pump();
  // Question two was cleared away, so this answer is dropped. The next one names "three", which is
  // now the first message, and is shown.
  provider->stream()->yield(answer("answer to two", two));
  provider->stream()->yield(answer("answer to three", model->messages()[0].id()));
  loop.pump();
  EXPECT_EQ(texts(), (std::vector<std::string>{"three", "answer to three"}));
}

// The demo's "New topic" over the calculator back end and a real calculator agent,
// while the model is still working on a question.
TEST_F(ChatViewModelTest, ANewTopicDuringAPendingTurnStartsEmpty) {
  auto languageModel = std::make_shared<testing::ScriptedLanguageModel>();
  // The first request hangs until it is cancelled, which keeps the first turn pending for as long
  // as the test needs; the replies added next serve the second question.
  languageModel->add(testing::ScriptedLanguageModel::waitForCancellation());
  for (const std::string& reply : testing::calculatorConversation("About 1,629.", 1628.89)) {
    languageModel->add(testing::ScriptedLanguageModel::reply(reply));
  }
  std::ostringstream agentConsole;
  auto agent = std::make_shared<LMCalculatorAgent>(
      std::vector<std::shared_ptr<LMSessionTool>>{std::make_shared<CompoundingIntentTool>(),
                                                  std::make_shared<CompoundingCalcTool>()},
      languageModel, agentConsole);
  auto calculator = std::make_shared<LMCalculatorChatServiceProvider>(
      std::make_shared<FoundationModelApp>(std::vector<std::shared_ptr<LMAgent>>{agent}),
      loop.io.get_executor(), [] { return std::make_shared<NoView>(); }, console);
  // Built without make(), so no observers are attached and the fixture's scripted provider takes
  // no part.
  model = ChatViewModel::create(calculator, ChatConfiguration::chatBot(), loop.main,
                                loop.io.get_executor(), console);
  // Pumps until the condition holds or ten seconds pass. The short sleep gives work outside the
  // loop time to progress, and the final done() call decides the result, so a condition met by the
  // last pump still counts.
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      loop.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };

  model->send(fromUser("How much will 1000 at 5% for 10 years be?"));
  // Clearing must hit a question the model is already working on, so the test waits for the
  // request to arrive.
  ASSERT_TRUE(pumpUntil([&] { return !languageModel->requests().empty(); }));
  ASSERT_EQ(model->sessionState(), ChatSessionState::waitingForResponse);

  model->clearChat();
  bool newTopic = false;
  // The exception is ignored because a failed call delivers false, which the check on newTopic
  // then catches. The flag is captured by reference and so must outlive the call.
  boost::asio::co_spawn(loop.io, calculator->setNewTopic(std::nullopt),
                        [&](std::exception_ptr, bool started) { newTopic = started; });
  // The stopped turn has ended: the agent's reply to it came and went.
  ASSERT_TRUE(pumpUntil([&] { return model->sessionState() == ChatSessionState::idle; }))
      << console.str();
  EXPECT_TRUE(newTopic);
  EXPECT_TRUE(texts().empty());

  model->send(fromUser(testing::kCalculatorQuestion));
  // Two messages mean the question and its answer; a leftover from the stopped turn would upset
  // the exact comparison that follows.
  ASSERT_TRUE(pumpUntil([&] { return model->messages().size() == 2; }));
  EXPECT_EQ(texts(), (std::vector<std::string>{testing::kCalculatorQuestion, "About 1,629."}));
}

TEST_F(ChatViewModelTest, FailingProviderCallsAreReportedOnTheConsoleOnly) {
  make(ChatConfiguration::chatBot());
  provider->sendError = std::make_exception_ptr(DomainError("Halvex", 1, "offline"));
  provider->stopError = std::make_exception_ptr(std::runtime_error("cannot stop"));
  model->send(fromUser("question"));
  loop.pump();
  model->stopResponse();
  loop.pump();
  // Each failure is written as a prefix and the exception's own text, and the two calls use
  // different prefixes.
  EXPECT_EQ(console.str(), "Error while sending a chat message: offline\nError:cannot stop\n");
  // The send threw, so the turn never began to wait, and neither error was added to the chat.
  EXPECT_EQ(model->sessionState(), ChatSessionState::idle);
  EXPECT_EQ(texts(), std::vector<std::string>{"question"});
}

TEST_F(ChatViewModelTest, EventsQueuedBeforeTheModelExistedArriveInOrder) {
  // The stream keeps events until someone reads them; the pump inside make() then delivers both.
  provider->stream()->yield(answer("early one"));
  provider->stream()->yield(answer("early two"));
  make(ChatConfiguration::defaultConfiguration());
  EXPECT_EQ(texts(), (std::vector<std::string>{"early one", "early two"}));
  EXPECT_EQ(model->getChatServiceProvider(), provider);
}

TEST_F(ChatViewModelTest, ReleasingTheModelEndsItsStream) {
  make(ChatConfiguration::defaultConfiguration());
  std::weak_ptr<ChatViewModel> weak = model;
  // Left unpumped, so the event is still undelivered when the model is released.
  provider->stream()->yield(answer("too late"));
  model.reset();
  // Expiry shows that the fixture held the last strong reference: the observing task must not keep
  // the model alive, or the chat would never end.
  EXPECT_TRUE(weak.expired());
  loop.io.restart();
  loop.io.poll();
  // Nothing is handed to the main thread for a chat that is gone.
  EXPECT_EQ(loop.main.pending(), 0u);
  // The observing task has finished: nothing is left waiting on the loop.
  loop.io.restart();
  // Zero handlers run, so no task was still waiting to be resumed.
  EXPECT_EQ(loop.io.run_for(std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(loop.io.stopped());
}

}  // namespace
}  // namespace halvex
