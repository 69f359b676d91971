// The calculator agent over a scripted model: instructions, a full turn with
// both tools, and each failure path with its reply and console line.

#include "halvex/lm/LMCalculatorAgent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <sstream>
#include <stdexcept>

#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/GenerationError.h"
#include "tests/support/CalculatorConversation.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScriptedLanguageModel.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using lm::GenerationError;
using ::testing::HasSubstr;
using testing::ScriptedLanguageModel;
using velkora::testing::runSync;

// The mode tool's arguments as a model may send them: with the mode it has in mind.
json::object modeArguments() {
  // Sets the mode first and then copies in the shared calculator arguments by key, so a member of
  // the same name would be replaced and not doubled.
  json::object arguments{{"calculationMode", "FutureValueCalculationMode"}};
  for (const auto& member : testing::calculatorArguments())
    arguments[member.key()] = member.value();
  return arguments;
}

const json::object kModeArguments = modeArguments();
// The figure as a model would quote it, rounded to cents. It differs from the engine's
// 1628.894626777442, which shows where a value in a response came from.
const json::object kResult = testing::calculatorResult(1628.89);

// A tool that fails with an error of its own kind.
class BrokenTool : public LMSessionTool {
 public:
  std::string name() const override { return "Broken"; }
  std::string description() const override { return "Always fails"; }
  std::string sessionPrompt() const override { return "Never use Broken."; }
  const lm::GenerationSchema& parameters() const override {
    // Borrows the schema of the mode tool's output, so the settled calculator arguments fit this
    // tool and the failure comes from call() itself.
    return CompoundingIntentOutput::generationSchema();
  }
  asio::awaitable<lm::GeneratedContent> call(lm::GeneratedContent) override {
    throw std::runtime_error("boom");
    // Never reached, but co_return is what makes this function a coroutine. Without it the
    // exception would leave at the call itself and not when the result is awaited.
    co_return lm::GeneratedContent();
  }
};

// Supplies the scripted model, both tools and the stream that catches console lines. The agents
// write to this very stream, so it has to outlive them. agent() uses whatever `model` points to at
// that moment, so a test that wants another model replaces it first.
class LMCalculatorAgentTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedLanguageModel> model = std::make_shared<ScriptedLanguageModel>();
  std::shared_ptr<CompoundingIntentTool> modeTool = std::make_shared<CompoundingIntentTool>();
  std::shared_ptr<CompoundingCalcTool> calcTool = std::make_shared<CompoundingCalcTool>();
  std::ostringstream console;

  std::unique_ptr<LMCalculatorAgent> agent(std::vector<std::shared_ptr<LMSessionTool>> tools) {
    return std::make_unique<LMCalculatorAgent>(std::move(tools), model, console);
  }
  std::unique_ptr<LMCalculatorAgent> agent() { return agent({modeTool, calcTool}); }
};

// Without tools the second part is a join of nothing, hence the two empty strings. The tools are
// passed in the opposite order to the fixture's default, which shows that the prompts follow the
// order of the list.
TEST_F(LMCalculatorAgentTest, InstructionsAreAnEmptyPartThenThePromptsJoinedByThreeLineFeeds) {
  EXPECT_EQ(agent({})->currentLanguageModelSession()->instructions().parts,
            (std::vector<std::string>{"", ""}));
  EXPECT_EQ(agent({calcTool, modeTool})->currentLanguageModelSession()->instructions().parts,
            (std::vector<std::string>{
                "", calcTool->sessionPrompt() + "\n\n\n" + modeTool->sessionPrompt()}));
  const auto session = agent()->currentLanguageModelSession();
  ASSERT_EQ(session->tools().size(), 2u);
  // Compares pointers: the session works with the same tool objects the agent was given, in the
  // same order.
  EXPECT_EQ(session->tools()[0], modeTool);
  EXPECT_EQ(session->tools()[1], calcTool);
}

// Queues the model's three steps before the turn starts: a call of the mode tool, a call of the
// calculation tool with the mode settled, and the answer. The requests the model recorded then
// show what it was told at each step.
TEST_F(LMCalculatorAgentTest, ATurnCallsBothToolsAndReturnsTheAnswer) {
  model->add(ScriptedLanguageModel::reply(
      ScriptedLanguageModel::toolCall(modeTool->name(), kModeArguments)));
  model->add(ScriptedLanguageModel::reply(
      ScriptedLanguageModel::toolCall(calcTool->name(), testing::settledCalculatorArguments())));
  model->add(ScriptedLanguageModel::reply(ScriptedLanguageModel::answer(
      json::object{{"assistantMessage", "About 1,628.89."}, {"result", kResult}})));
  auto calculator = agent();

  const CalculatorAgentResponse response =
      runSync(calculator->respondTo(testing::kCalculatorQuestion));
  EXPECT_EQ(response.assistantMessage, "About 1,628.89.");
  // Exactly the figure from the scripted answer. The response returns the result the model stated,
  // not the tool's longer figure.
  EXPECT_DOUBLE_EQ(response.result.futureValue, 1628.89);
  EXPECT_EQ(console.str(), "");

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 3u);
  // The system text carries the instructions, both tools and the answer's schema.
  EXPECT_THAT(requests[0].system, HasSubstr(modeTool->sessionPrompt()));
  EXPECT_THAT(requests[0].system,
              HasSubstr("\"Compounding calculator\": A tool to calculate compounding"));
  EXPECT_THAT(requests[0].system,
              HasSubstr("A friendly, conversational summary of the calculation"));
  EXPECT_EQ(requests[0].options, lm::GenerationOptions{});
  EXPECT_THAT(requests[0].user, HasSubstr(std::string("User: ") + testing::kCalculatorQuestion));
  // The calculation tool's figures reach the model before it answers.
  EXPECT_THAT(requests[2].user,
              HasSubstr("The tool \"Compounding calculator\" returned: {\"futureValue\":1628.89"));
  EXPECT_EQ(model->remainingSteps(), 0u);

  // The next turn sees the earlier one.
  model->add(ScriptedLanguageModel::reply(ScriptedLanguageModel::answer(
      json::object{{"assistantMessage", "Again"}, {"result", kResult}})));
  // Uses the same agent and therefore the same session, whose transcript now holds the first
  // answer.
  runSync(calculator->respondTo("And again?"));
  EXPECT_THAT(model->requests().back().user,
              HasSubstr("You answered: {\"assistantMessage\":\"About 1,628.89.\""));
}

// One failure: the model's steps, then what the user, the console and the failure observer get.
// Reply and console text must match exactly, the reason only in part.
struct FailureRow {
  const char* what;
  std::vector<ScriptedLanguageModel::Step> script;
  std::string reply;
  std::string console;
  std::string reason = "";  // told to the failure observer; empty: not told
};

// Generation errors give the fixed reply and tell the observer why, and only an exceeded context
// adds a console line. Refusals of the mode and calculation tools put the same prefixed text in
// the reply and on the console. Another tool's failure shows in the reply alone, and any remaining
// error goes to both, with different prefixes. The result is zero in every case.
TEST_F(LMCalculatorAgentTest, EveryFailureBecomesAFixedReplyWithAZeroResult) {
  // Leaves a future value request without a rate, which the mode tool refuses.
  json::object noRate = kModeArguments;
  noRate.erase("interestRate");
  // The mode tool lets Unknown pass when every value is given, so the calculation tool is the one
  // that has to fail on it.
  json::object unknownWithGoal = testing::settledCalculatorArguments();
  unknownWithGoal["intent"] = "Unknown";
  unknownWithGoal["goalAmount"] = 5000;
  // Queued four times below. No step may be left at the end of a row, so the agent has to ask four
  // times before it gives up.
  const std::string garbage = "I think the answer is about 1600.";

  const std::vector<FailureRow> rows = {
      {"context exceeded",
       {ScriptedLanguageModel::error(GenerationError::exceededContextWindowSize("too long"))},
       "failed to generate a response. Please try it again",
       "Token limit reached. Please summarize or reset the session.\n",
       "too long"},
      {"other generation error",
       {ScriptedLanguageModel::error(GenerationError::rateLimited("Too many requests"))},
       "failed to generate a response. Please try it again",
       "",
       "Too many requests"},
      {"undecodable four times",
       {ScriptedLanguageModel::reply(garbage), ScriptedLanguageModel::reply(garbage),
        ScriptedLanguageModel::reply(garbage), ScriptedLanguageModel::reply(garbage)},
       "failed to generate a response. Please try it again",
       "",
       "not accepted: it is not a JSON object"},
      {"mode tool refuses",
       {ScriptedLanguageModel::reply(ScriptedLanguageModel::toolCall(modeTool->name(), noRate))},
       "Insufficient Info: Interest rate is missing",
       "Insufficient Info: Interest rate is missing\n"},
      {"calculation fails",
       {ScriptedLanguageModel::reply(
           ScriptedLanguageModel::toolCall(calcTool->name(), unknownWithGoal))},
       "Calc error: Calculation error",
       "Calc error: Calculation error\n"},
      {"other tool fails",
       {ScriptedLanguageModel::reply(
           ScriptedLanguageModel::toolCall("Broken", testing::settledCalculatorArguments()))},
       "failed to generate a response. The tool \"Broken\" failed: boom",
       ""},
      {"any other error",
       {ScriptedLanguageModel::error(std::runtime_error("socket on fire"))},
       "failed to generate a response. socket on fire",
       "Unknown error: socket on fire\n"},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The stream is shared by all rows, so the previous row's line has to be cleared before an
    // exact comparison.
    console.str("");
    for (const auto& step : row.script) model->add(step);
    // A new agent per row starts with an empty conversation, so an earlier failure cannot
    // influence the next one.
    auto calculator = agent({modeTool, calcTool, std::make_shared<BrokenTool>()});
    std::vector<std::string> reasons;
    calculator->setFailureObserver([&](const std::string& reason) { reasons.push_back(reason); });
    const CalculatorAgentResponse response = runSync(calculator->respondTo("question"));
    EXPECT_EQ(response.assistantMessage, row.reply);
    EXPECT_EQ(response.result, LMCalculatorAgent::zeroResult());
    EXPECT_EQ(console.str(), row.console);
    if (row.reason.empty()) {
      EXPECT_TRUE(reasons.empty());
    } else {
      ASSERT_EQ(reasons.size(), 1u);
      EXPECT_THAT(reasons[0], HasSubstr(row.reason));
    }
    // The model is shared between rows too: a step left over here would be played in the next row
    // and spoil its outcome.
    EXPECT_EQ(model->remainingSteps(), 0u);
  }
  const CompoundingGuideResult zero = LMCalculatorAgent::zeroResult();
  // Even a zero result names a frequency in both fields, and these defaults are part of what
  // callers see.
  EXPECT_EQ(zero.compoundingFrequency, CompoundingCalculatorFrequency::annually);
  EXPECT_EQ(zero.contributionFrequency, CompoundingContributionFrequency::monthly);
  EXPECT_EQ(zero.futureValue + zero.principal + zero.annualInterestRate + zero.timeInYears +
                zero.regularContributionAmount,
            0);
}

// The last argument gives the model a context of only 500 tokens, while the mode tool's prompt
// alone has 3242 characters. The agent has to notice this itself: the reply and console line are
// those of an exceeded context, yet the model never receives a request.
TEST_F(LMCalculatorAgentTest, AnOverlongConversationIsRefusedBeforeItIsSent) {
  model = std::make_shared<ScriptedLanguageModel>(std::vector<ScriptedLanguageModel::Step>{}, 500);
  const CalculatorAgentResponse response = runSync(agent()->respondTo("question"));
  EXPECT_EQ(response.assistantMessage, "failed to generate a response. Please try it again");
  EXPECT_EQ(console.str(), "Token limit reached. Please summarize or reset the session.\n");
  EXPECT_TRUE(model->requests().empty());
}

// setTools() changes the agent's list at once but leaves the current session alone, so the
// conversation keeps the tools and instructions it began with. Only createNewSession() builds a
// session from the new list.
TEST_F(LMCalculatorAgentTest, NewToolsTakeEffectAtTheNextSession) {
  auto calculator = agent();
  const auto before = calculator->currentLanguageModelSession();
  calculator->setTools({calcTool});
  EXPECT_EQ(calculator->tools().size(), 1u);
  EXPECT_EQ(calculator->currentLanguageModelSession(), before);
  EXPECT_EQ(before->tools().size(), 2u);

  EXPECT_TRUE(runSync(calculator->createNewSession()));
  const auto after = calculator->currentLanguageModelSession();
  EXPECT_NE(after, before);
  ASSERT_EQ(after->tools().size(), 1u);
  EXPECT_EQ(after->instructions().parts[1], calcTool->sessionPrompt());
}

// Replaces the session while a turn is waiting for its reply. The 50 ms delay leaves the time in
// which the exchange happens.
TEST_F(LMCalculatorAgentTest, ARunningTurnFinishesOnTheSessionItStartedWith) {
  model->add(ScriptedLanguageModel::reply(ScriptedLanguageModel::answer(json::object{
                                              {"assistantMessage", "Done"}, {"result", kResult}}),
                                          std::chrono::milliseconds(50)));
  auto calculator = agent();
  const auto first = calculator->currentLanguageModelSession();

  asio::io_context context;
  // Nothing runs until the context is driven by hand. The loop below takes single steps until the
  // model has the request, which leaves the turn suspended on its delayed reply.
  auto turn = asio::co_spawn(context, calculator->respondTo("slow question"), asio::use_future);
  while (model->requests().empty()) context.run_one();
  EXPECT_TRUE(runSync(calculator->createNewSession()));
  // Lets the delayed reply arrive and the turn finish. This has to come before turn.get(), which
  // would otherwise block the only thread that can complete the turn.
  context.run();

  EXPECT_EQ(turn.get().assistantMessage, "Done");
  // The answer is recorded in the session the turn began with, and the new session's transcript
  // stays untouched.
  EXPECT_EQ(first->transcript().entries.back().kind, lm::Transcript::Entry::Kind::response);
  EXPECT_EQ(calculator->currentLanguageModelSession()->transcript().entries.size(),
            1u);  // instructions only
}

// Cancellation is turned into an ordinary reply, so the future yields a value and does not throw.
TEST_F(LMCalculatorAgentTest, ACancelledTurnIsAFailureReply) {
  model->add(ScriptedLanguageModel::waitForCancellation());
  auto calculator = agent();
  asio::io_context context;
  asio::cancellation_signal cancel;
  // Binding the slot to the completion token connects the signal to the spawned turn. The signal
  // is declared before the turn because it has to stay alive while the turn can still be
  // cancelled.
  auto turn = asio::co_spawn(context, calculator->respondTo("question"),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  while (model->requests().empty()) context.run_one();
  // Sent only after the loop has seen the request, so the model is already waiting. A coroutine
  // started by co_spawn reacts to terminal cancellation by default. The following run() then lets
  // the turn unwind and write its reply.
  cancel.emit(asio::cancellation_type::terminal);
  context.run();
  EXPECT_EQ(turn.get().assistantMessage,
            "failed to generate a response. The response was cancelled.");
  // Cancellation takes the path of any other error, with the "Unknown error" prefix on the console
  // and the error's own text in the reply.
  EXPECT_EQ(console.str(), "Unknown error: The response was cancelled.\n");
}

}  // namespace
}  // namespace halvex
