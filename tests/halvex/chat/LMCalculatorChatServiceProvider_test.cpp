/*
 * Runs the calculator chat provider on one io_context in the test's own thread, against an agent
 * whose turns are scripted. make() builds the provider and starts a coroutine that records its
 * events in seen. send() and await() start an operation and poll until nothing more is ready. A
 * test scripts the agent's turns before it sends the questions that use them, then compares the
 * recorded events, the console text and the agent's own records. Held turns stay unanswered until
 * released or stopped, which lets a test act in the middle of a turn.
 */
#include "halvex/chat/LMCalculatorChatServiceProvider.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "halvex/chat/CalculatorChatExtension.h"
#include "halvex/chat/ChatMessage.h"
#include "halvex/lm/GeneralAnswer.h"
#include "tests/support/chat/ScriptedCalculatorAgent.h"

namespace halvex {
namespace {

using testing::ScriptedCalculatorAgent;

// An empty product for the view factory, since the tests count the factory's calls and never use a
// view.
class NoView final : public ViewProvider {};

// Fits the parameter type of sendMessage without being a ChatMessage, which is what the refusal
// test needs.
class NotAChatMessage final : public ChatMessageBase {};

// An agent whose answers are not calculator answers.
class GeneralAgent final : public LMAgentOf<GeneralAnswer> {
 public:
  std::shared_ptr<lm::LanguageModelSession> currentLanguageModelSession() const override {
    return nullptr;
  }
  std::vector<std::shared_ptr<LMSessionTool>> tools() const override { return {}; }
  boost::asio::awaitable<GeneralAnswer> respondTo(std::string) override {
    co_return GeneralAnswer{"general"};
  }
  boost::asio::awaitable<bool> createNewSession() override { co_return true; }
};

// What the chat would see: every event of the stream, in order.
struct Seen {
  std::vector<std::string> kinds;  // "message:<text>", "error", "stop"
  std::vector<std::shared_ptr<const ChatMessage>> messages;
  std::vector<std::optional<Uuid>> inReplyTo;  // of every event
};

// Runs until next() yields an empty value, which happens after finish(). The provider is taken by
// value, so the coroutine's frame keeps it alive, while seen is a reference and must outlive the
// loop.
boost::asio::awaitable<void> collect(std::shared_ptr<ChatServiceProvider> provider, Seen& seen) {
  auto stream = co_await provider->eventStream();
  while (auto event = co_await stream->next()) {
    // Recorded before the kind is examined, so inReplyTo and kinds share their indexes. messages
    // grows for received messages alone: after "stop" and then "message:first answer", messages[0]
    // belongs to kinds[1].
    seen.inReplyTo.push_back(event->inReplyTo());
    if (const auto* received = std::get_if<ChatEvent::OnReceiveMessage>(&event->value())) {
      auto message = std::dynamic_pointer_cast<const ChatMessage>(received->message);
      seen.messages.push_back(message);
      seen.kinds.push_back("message:" + message->text());
    } else if (std::holds_alternative<ChatEvent::OnError>(event->value())) {
      seen.kinds.push_back("error");
    } else {
      seen.kinds.push_back("stop");
    }
  }
}

class LMCalculatorChatServiceProviderTest : public ::testing::Test {
 protected:
  // Can be called again after drop(). seen, console and viewProvidersMade are not reset, so later
  // checks also cover what an earlier provider did.
  void make(std::vector<std::shared_ptr<LMAgent>> agents) {
    app = std::make_shared<FoundationModelApp>(std::move(agents));
    provider = std::make_shared<LMCalculatorChatServiceProvider>(
        app, io.get_executor(),
        [this] {
          ++viewProvidersMade;
          return std::make_shared<NoView>();
        },
        console);
    // Started and pumped before make() returns, so the collector is already waiting on the stream
    // when a test sends its first question.
    boost::asio::co_spawn(io, collect(provider, seen), boost::asio::detached);
    pump();
  }

  // Held turns are released and pumped first, so that they finish while the provider and its
  // stream still exist.
  void TearDown() override {
    agent->release();
    pump();
    drop();
  }

  // Ends the collector (the provider never finishes its stream) and lets the provider go.
  void drop() {
    // Lets TearDown run when a test never reached make().
    if (!provider) return;
    // The collector holds its own reference to the provider, so resetting the member alone would
    // not let go of it. Finishing the stream ends the loop, and the pump lets its frame be
    // destroyed.
    await(provider->eventStream())->finish();
    pump();
    provider.reset();
  }

  // Polls once instead of blocking: an operation that cannot complete by then fails the
  // expectation and gives T{}, so T needs a default constructor. An exception from the operation
  // is rethrown in the completion handler and leaves through poll() into the test.
  template <class T>
  T await(boost::asio::awaitable<T> operation) {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(operation), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      result = std::move(value);
    });
    pump();
    EXPECT_TRUE(result.has_value());
    return result.value_or(T{});
  }

  void pump() {
    // An io_context that has run out of work counts as stopped, and poll() would then return
    // without running anything. restart() clears that state. poll() runs what is ready and does
    // not wait, so a held turn cannot hang the test.
    io.restart();
    io.poll();
  }

  // The result tells whether the provider took the question, not whether an answer came: it is
  // true for held and failing turns as well.
  bool send(std::string text) {
    return await(provider->sendMessage(
        std::make_shared<ChatMessage>(std::move(text), true, std::chrono::system_clock::now())));
  }

  // Members are destroyed in reverse order, so the provider goes before the io_context whose
  // executor it was given and before the console stream it writes to.
  std::ostringstream console;
  boost::asio::io_context io;
  std::shared_ptr<ScriptedCalculatorAgent> agent = std::make_shared<ScriptedCalculatorAgent>();
  std::shared_ptr<FoundationModelApp> app;
  std::shared_ptr<LMCalculatorChatServiceProvider> provider;
  Seen seen;
  int viewProvidersMade = 0;
};

TEST_F(LMCalculatorChatServiceProviderTest, AnAnswerArrivesWithItsCalculationAttached) {
  make({agent});
  const CalculatorAgentResponse answer =
      ScriptedCalculatorAgent::answer("About 1,629 after 10 years.", 1628.89);
  agent->script(ScriptedCalculatorAgent::Turn::answering(answer));
  EXPECT_TRUE(send("What will 1000 at 5% be in 10 years?"));
  pump();
  EXPECT_EQ(agent->prompts(), std::vector<std::string>{"What will 1000 at 5% be in 10 years?"});
  ASSERT_EQ(seen.kinds, std::vector<std::string>{"message:About 1,629 after 10 years."});
  const ChatMessage& message = *seen.messages[0];
  EXPECT_FALSE(message.isFromCurrentUser());
  ASSERT_EQ(message.extensions().size(), 1u);
  EXPECT_EQ(message.extensions()[0]->strType(), "LMCalculatorChatServiceProvider");
  const auto* calculator =
      dynamic_cast<const CalculatorChatExtension*>(message.extensions()[0].get());
  ASSERT_NE(calculator, nullptr);
  EXPECT_EQ(calculator->compoundingGuideResult(), answer.result);
  // The single answer with a calculation took one call of the view factory.
  EXPECT_EQ(viewProvidersMade, 1);
}

// Covers two reasons for a refusal: no agent to ask, and a message that is not a ChatMessage. Both
// give false and leave no event behind.
TEST_F(LMCalculatorChatServiceProviderTest, RefusesWhatItCannotAnswer) {
  make({});
  EXPECT_FALSE(send("anyone there?"));
  drop();
  make({agent});
  EXPECT_FALSE(await(provider->sendMessage(std::make_shared<NotAChatMessage>())));
  pump();
  EXPECT_TRUE(seen.kinds.empty());
  EXPECT_TRUE(agent->prompts().empty());
}

// The question is accepted, so send() gives true. The general answer holds no calculation to
// attach, so a fixed text arrives as an ordinary message without extensions.
TEST_F(LMCalculatorChatServiceProviderTest, AnAnswerOfAnotherKindBecomesTheFixedNotice) {
  make({std::make_shared<GeneralAgent>(), agent});
  EXPECT_TRUE(send("hello"));
  pump();
  ASSERT_EQ(seen.kinds,
            std::vector<std::string>{"message:Unable to generate a response. Try again later."});
  EXPECT_TRUE(seen.messages[0]->extensions().empty());
  EXPECT_TRUE(agent->prompts().empty());  // only the first agent is asked
}

TEST_F(LMCalculatorChatServiceProviderTest, StoppingWithoutATurnAnswersTrueAndYieldsNothing) {
  make({agent});
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));
  pump();
  EXPECT_TRUE(seen.kinds.empty());
}

// The held turn has its question but gives no answer until released. The first stop ends it, so
// "too late" never appears, and the second stop adds neither an event nor a console line.
TEST_F(LMCalculatorChatServiceProviderTest, StoppingARunningTurnYieldsOneStopEvent) {
  make({agent});
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("too late", 1)));
  EXPECT_TRUE(send("long question"));
  // Makes sure the turn is really under way, so that the stop below meets a running turn.
  EXPECT_EQ(agent->heldTurns(), 1);
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));  // nothing left to stop
  pump();
  EXPECT_EQ(console.str(), "Generation was stopped by the user.\n");
  EXPECT_EQ(seen.kinds, std::vector<std::string>{"stop"});
}

// The stop request succeeds, yet the turn completes normally and its answer is delivered without a
// stop event. The event therefore depends on how the turn ends, not on the call alone.
TEST_F(LMCalculatorChatServiceProviderTest, AnAgentThatIgnoresTheStopStillAnswers) {
  make({agent});
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("answered anyway", 1),
                                          /*ignoreCancellation=*/true));
  EXPECT_TRUE(send("question"));
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));
  pump();
  EXPECT_EQ(seen.kinds, std::vector<std::string>{"message:answered anyway"});
}

// Two turns are held at once and the stop reaches the second. The first stays pending through the
// pump and delivers its answer after release(), so the events come in the order "stop",
// "message:first answer".
TEST_F(LMCalculatorChatServiceProviderTest, OnlyTheLastTurnIsStopped) {
  make({agent});
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("first answer", 1)));
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("second answer", 2)));
  EXPECT_TRUE(send("first"));
  EXPECT_TRUE(send("second"));
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));
  pump();
  EXPECT_EQ(seen.kinds, std::vector<std::string>{"stop"});
  agent->release();
  pump();
  EXPECT_EQ(seen.kinds, (std::vector<std::string>{"stop", "message:first answer"}));
  EXPECT_EQ(console.str(), "Generation was stopped by the user.\n");
}

TEST_F(LMCalculatorChatServiceProviderTest, EveryEventNamesTheQuestionOfItsTurn) {
  make({agent});
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("first answer", 1)));
  agent->script(
      ScriptedCalculatorAgent::Turn::held(ScriptedCalculatorAgent::answer("second answer", 2)));
  std::vector<Uuid> questions;
  for (const char* text : {"first", "second"}) {
    auto question = std::make_shared<ChatMessage>(text, true, std::chrono::system_clock::now());
    questions.push_back(question->id());
    EXPECT_TRUE(await(provider->sendMessage(question)));
  }
  EXPECT_TRUE(await(provider->stopWaitingSessionresponse()));
  agent->release();
  pump();
  ASSERT_EQ(seen.kinds, (std::vector<std::string>{"stop", "message:first answer"}));
  // The events come in the reverse order of the questions: the stop belongs to the second and the
  // answer to the first, hence questions[1] before questions[0].
  EXPECT_EQ(seen.inReplyTo, (std::vector<std::optional<Uuid>>{questions[1], questions[0]}));
}

// The question was accepted before the agent failed, so send() is still true, but the chat gets no
// event for it.
TEST_F(LMCalculatorChatServiceProviderTest, OtherFailuresGoOnlyToTheConsole) {
  make({agent});
  agent->script(ScriptedCalculatorAgent::Turn::failing(
      std::make_exception_ptr(std::runtime_error("model went away"))));
  EXPECT_TRUE(send("question"));
  pump();
  EXPECT_EQ(console.str(), "Error: model went away\n");
  EXPECT_TRUE(seen.kinds.empty());
}

TEST_F(LMCalculatorChatServiceProviderTest, NewTopicResetsTheFirstAgentAndDisconnectIsRefused) {
  make({agent});
  EXPECT_TRUE(await(provider->setNewTopic("mortgages")));
  EXPECT_TRUE(await(provider->setNewTopic(std::nullopt)));
  // A named topic and an empty one each start a new session, which makes two.
  EXPECT_EQ(agent->newSessions(), 2);
  EXPECT_FALSE(await(provider->disconnect()));
  drop();
  make({});
  EXPECT_FALSE(await(provider->setNewTopic("anything")));
}

}  // namespace
}  // namespace halvex
