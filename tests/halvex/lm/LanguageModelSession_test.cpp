// A session's turns over a scripted model: what is sent, how replies are
// checked, and how a turn ends.

#include "halvex/lm/LanguageModelSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "halvex/lm/GeneralAnswer.h"
#include "halvex/lm/GenerationError.h"
#include "halvex/lm/ReplyProtocol.h"
#include "halvex/lm/ToolCallError.h"
#include "tests/support/RunSync.h"
#include "tests/support/ScriptedLanguageModel.h"

namespace halvex {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using lm::GenerationError;
using lm::Transcript;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedLanguageModel;
using velkora::testing::runSync;

// Echoes its "description" argument back as the answer record.
class EchoTool : public lm::TypedTool<GeneralAnswer, GeneralAnswer> {
 public:
  std::string name() const override { return "echo"; }
  std::string description() const override { return "Repeats the description"; }
  using TypedTool::call;
  asio::awaitable<GeneralAnswer> call(GeneralAnswer arguments) override {
    // The body of an awaitable starts only when it is awaited, so this counts runs of the tool,
    // not calls the model merely asked for.
    ++calls;
    co_return GeneralAnswer{"echo: " + arguments.description};
  }
  int calls = 0;
};

// A complete reply in the accepted form, {"answer":{"description":"done"}}. Where a test expects a
// failure, it is often scripted last: a turn that wrongly went on would then succeed, and
// failure() would throw.
const std::string kAnswer = ScriptedLanguageModel::answer(json::object{{"description", "done"}});
const std::string kEcho =
    ScriptedLanguageModel::toolCall("echo", json::object{{"description", "hi"}});

class LanguageModelSessionTest : public ::testing::Test {
 protected:
  // Replaces `model`, so requests() and remainingSteps() start afresh with each session. Call it
  // before script(), which adds to whatever model is current. The tool is not replaced, so its
  // count runs on through a test.
  std::shared_ptr<lm::LanguageModelSession> session(std::int64_t contextTokens = 4096) {
    model = std::make_shared<ScriptedLanguageModel>(std::vector<ScriptedLanguageModel::Step>{},
                                                    contextTokens);
    return std::make_shared<lm::LanguageModelSession>(
        model, std::vector<std::shared_ptr<lm::Tool>>{echo}, lm::Instructions{{"", "Be exact."}});
  }
  // Appends to the replies already queued, so several calls in a row build one longer script.
  void script(std::initializer_list<std::string> replies) {
    for (const auto& reply : replies) model->add(ScriptedLanguageModel::reply(reply));
  }
  // Runs one turn that must end with an Error and returns a copy of it. An exception of another
  // type passes through and fails the test. The turn uses default options, so a test that needs
  // its own has to catch the error itself.
  template <class Error>
  Error failure(lm::LanguageModelSession& s) {
    try {
      runSync(s.respond<GeneralAnswer>("question"));
    } catch (const Error& error) {
      return error;
    }
    // Stands outside the try block, so the handler above cannot take it for the expected error,
    // even if Error is a base class of std::logic_error.
    throw std::logic_error("the turn did not fail as expected");
  }

  // Null until session() or the test itself sets it; script() dereferences it without a check.
  std::shared_ptr<ScriptedLanguageModel> model;
  // One tool for every session that session() makes within a test.
  std::shared_ptr<EchoTool> echo = std::make_shared<EchoTool>();
};

TEST_F(LanguageModelSessionTest, SendsOneSystemAndOneUserTextAndKeepsTheTranscript) {
  auto s = session();
  // One turn, two requests: the first reply asks for the tool, and the second, given after the
  // tool's output, ends the turn.
  script({kEcho, kAnswer});
  const auto response = runSync(s->respond<GeneralAnswer>("What is it?"));
  EXPECT_EQ(response.content.description, "done");
  EXPECT_TRUE(response.rawContent.id().has_value());
  EXPECT_EQ(echo->calls, 1);

  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].system, ::testing::StartsWith("Be exact.\n\n"));
  EXPECT_THAT(requests[0].system,
              HasSubstr("- \"echo\": Repeats the description\n  arguments: {\"type\":\"object\""));
  EXPECT_THAT(requests[0].system,
              HasSubstr("{\"answer\":<answer>}, where <answer> fits this JSON Schema:\n"
                        "{\"type\":\"object\",\"properties\":{\"description\":"));
  EXPECT_EQ(requests[0].user, "User: What is it?\nReply now with exactly one JSON object.");
  // The model gets a single user text rather than a list of messages, so the second request
  // repeats the question and adds the call and its output. The closing demand for JSON comes last
  // again.
  EXPECT_EQ(requests[1].user,
            "User: What is it?\n"
            "You called the tool \"echo\" with: {\"description\":\"hi\"}\n"
            "The tool \"echo\" returned: {\"description\":\"echo: hi\"}\n"
            "Reply now with exactly one JSON object.");

  using Kind = Transcript::Entry::Kind;
  const auto entries = s->transcript().entries;
  // Instructions, prompt, tool call, tool output and response. The tool list, the schema and the
  // closing demand belong to the requests and leave no entries of their own.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0], (Transcript::Entry{Kind::instructions, "", "Be exact."}));
  EXPECT_EQ(entries[1], (Transcript::Entry{Kind::prompt, "", "What is it?"}));
  EXPECT_EQ(entries[2].kind, Kind::toolCall);
  EXPECT_EQ(entries[3],
            (Transcript::Entry{Kind::toolOutput, "echo", "{\"description\":\"echo: hi\"}"}));
  EXPECT_EQ(entries[4], (Transcript::Entry{Kind::response, "", "{\"description\":\"done\"}"}));
  EXPECT_FALSE(s->isResponding());
}

TEST_F(LanguageModelSessionTest, FindsTheReplyObjectWhereverItStands) {
  // None of these braces is ever closed, yet each could begin an object; the search has to get
  // past them to the real reply.
  const std::string braces(2000, '{');
  // Has the outer "answer" key but a number where the schema wants text, so it must be passed over
  // both before and after the fitting reply.
  const std::string draft = R"({"answer":{"description":7}})";
  // The content is right but the "answer" wrapper is absent, so this is no reply either.
  const std::string wrongShape = R"({"description":"done"})";
  struct Row {
    const char* what;
    std::string text;
  };
  for (const Row& row : std::vector<Row>{
           {"in a fence", "Sure! ```json\n" + kAnswer + "\n``` Hope that helps {"},
           {"after reasoning with braces",
            "Let me think. The set {a, b} and {c} and {{x}} {{ {d} {e} {f} {g} {h} {i}: " +
                kAnswer},
           {"after thousands of braces", braces + " " + kAnswer},
           {"after a draft of the reply", "Draft: " + draft + " Final: " + kAnswer},
           {"after objects of other shapes", "Values: " + wrongShape + " " + kAnswer},
           {"before an example that does not fit", kAnswer + " (not " + draft + ")"},
       }) {
    SCOPED_TRACE(row.what);
    auto s = session();
    script({row.text});
    EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
    // A single request shows that the object was found at once, not after a correction.
    EXPECT_EQ(model->requests().size(), 1u);
  }
  // Arguments given as JSON text, as chat-completions function calls carry them.
  auto s = session();
  script({R"({"tool_call":{"name":"echo","arguments":"{\"description\":\"hi\"}"}})", kAnswer});
  EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
  // The rows above call no tool, so this one run comes from the arguments given as text.
  EXPECT_EQ(echo->calls, 1);
}

TEST_F(LanguageModelSessionTest, EachRejectedReplyGetsACorrectiveRetry) {
  struct Row {
    std::string bad;
    std::string problem;
  };
  // Each row is refused for a different reason. The reason has to reach the model in the next
  // request and, once corrections run out, the caller in the error's context.
  for (const Row& row : std::vector<Row>{
           {"no JSON here", "it is not a JSON object"},
           {R"({"description":"done"})", "exactly one of"},
           {R"({"answer":{"description":7}})", "description: Expected text"},
           {R"({"answer":{"description":"x","extra":1}})", "Unexpected property \"extra\""},
           {R"({"answer":{}})", "description: Missing required property"},
           {R"({"answer":{"description":"x"},"tool_call":{}})", "exactly one of"},
           {R"({"tool_call":{"name":"calculator","arguments":{}}})",
            "there is no tool named \"calculator\""},
           {R"({"tool_call":{"name":"echo","arguments":{"description":1}}})",
            "the arguments of \"echo\" do not fit its schema"},
       }) {
    SCOPED_TRACE(row.bad);
    auto s = session();
    script({row.bad, kAnswer});
    EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
    EXPECT_THAT(model->requests()[1].user, HasSubstr("Your last reply was not accepted: "));
    EXPECT_THAT(model->requests()[1].user, HasSubstr(row.problem));

    // Three corrections in a turn; the fourth rejected reply ends it.
    s = session();
    script({row.bad, row.bad, row.bad, row.bad, kAnswer});
    const auto error = failure<GenerationError>(*s);
    EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure);
    EXPECT_THAT(error.context().debugDescription, HasSubstr(row.problem));
    // The first attempt and three corrections use up the four bad replies; the good fifth one is
    // never asked for.
    EXPECT_EQ(model->remainingSteps(), 1u);
  }
  // The rows with an unknown tool or unfit arguments were refused before any tool ran.
  EXPECT_EQ(echo->calls, 0);

  // A slip in each of several tool calls is corrected each time.
  const std::string slip = R"({"tool_call":{"name":"echo","arguments":{"description":1}}})";
  auto s = session();
  // Three slips in one turn, as many as there are corrections. The two valid calls between them do
  // not end the turn.
  script({slip, kEcho, slip, kEcho, "no JSON here", kAnswer});
  EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
  EXPECT_EQ(echo->calls, 2);
  // The correction is shown once, with the reply that followed the slip.
  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 6u);
  // Request 1 answers the slip and carries the correction. Request 2 follows the accepted echo
  // call, so the correction is gone.
  EXPECT_THAT(requests[1].user, HasSubstr("not accepted"));
  EXPECT_THAT(requests[2].user, Not(HasSubstr("not accepted")));
}

TEST_F(LanguageModelSessionTest, AtMostEightToolCallsPerTurn) {
  auto s = session();
  for (int i = 0; i < 8; ++i) script({kEcho});
  script({kAnswer});
  EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
  EXPECT_EQ(echo->calls, 8);

  s = session();
  for (int i = 0; i < 9; ++i) script({kEcho});
  const auto error = failure<GenerationError>(*s);
  EXPECT_EQ(error.kind(), GenerationError::Kind::decodingFailure);
  // Eight runs from the first session and eight from this one, since both share the tool.
  EXPECT_EQ(echo->calls, 16);  // the ninth call is refused before it runs
}

TEST_F(LanguageModelSessionTest, AToolFailureEndsTheTurnWithItsError) {
  class Failing : public lm::TypedTool<GeneralAnswer, GeneralAnswer> {
   public:
    // The name used in kEcho, so the scripted call reaches this tool.
    std::string name() const override { return "echo"; }
    std::string description() const override { return "fails"; }
    using TypedTool::call;
    asio::awaitable<GeneralAnswer> call(GeneralAnswer) override {
      throw std::out_of_range("no such thing");
      // Never reached, but it makes the function a coroutine: the exception is then thrown when
      // the call is awaited, not when it is made.
      co_return GeneralAnswer{};
    }
  };
  // Set by hand because session() would wire in the echo tool; script() needs it in place.
  model = std::make_shared<ScriptedLanguageModel>();
  auto s = std::make_shared<lm::LanguageModelSession>(
      model, std::vector<std::shared_ptr<lm::Tool>>{std::make_shared<Failing>()},
      lm::Instructions{});
  script({kEcho, kAnswer});
  const auto error = failure<lm::ToolCallError>(*s);
  EXPECT_EQ(error.toolName(), "echo");
  EXPECT_EQ(error.tool(), s->tools()[0]);
  EXPECT_STREQ(error.what(), "The tool \"echo\" failed: no such thing");
  ASSERT_TRUE(error.underlyingErrorAs<std::out_of_range>().has_value());
  // std::out_of_range derives from std::logic_error, so asking for the base class finds the same
  // error, while the unrelated type below finds none.
  EXPECT_STREQ(error.underlyingErrorAs<std::logic_error>()->what(), "no such thing");
  EXPECT_FALSE(error.underlyingErrorAs<GenerationError>().has_value());
  EXPECT_FALSE(s->isResponding());
  // The failed turn stays in the transcript, up to the call.
  EXPECT_EQ(s->transcript().entries.back().kind, Transcript::Entry::Kind::toolCall);
}

TEST_F(LanguageModelSessionTest, AConversationOutgrowingTheContextIsRefused) {
  // The limit must hold the first turn but not the second, whose request also carries the first
  // question and answer. It depends on the wording of the requests, so a change there may call for
  // another number.
  auto s = session(225);
  script({kAnswer});
  runSync(s->respond<GeneralAnswer>("q"));  // fits
  script({kAnswer});
  const auto error = failure<GenerationError>(*s);
  EXPECT_EQ(error.kind(), GenerationError::Kind::exceededContextWindowSize);
  // The second turn was refused before anything was sent.
  EXPECT_EQ(model->requests().size(), 1u);
}

TEST_F(LanguageModelSessionTest, TheContextKeepsRoomForTheReply) {
  // What the first and second requests of a two-turn conversation take.
  auto s = session();
  // Both turns ask "q" and get the short answer, so the second request measured here matches that
  // of a later session whose long reply leaves the same object in its transcript.
  script({kAnswer, kAnswer});
  runSync(s->respond<GeneralAnswer>("q"));
  runSync(s->respond<GeneralAnswer>("q"));
  auto tokensOf = [](const lm::ModelRequest& request) {
    return lm::estimateTokens(request.system) + lm::estimateTokens(request.user);
  };
  const std::int64_t first = tokensOf(model->requests()[0]);
  const std::int64_t second = tokensOf(model->requests()[1]);

  // A long reply (prose around the object) needs as much room again next time,
  // although only its object stays in the transcript.
  const std::string longReply = std::string(400, 'x') + " " + kAnswer;
  const std::int64_t longTokens = lm::estimateTokens(longReply);
  // At 0 the limit is exactly the second request plus room for another long reply, and the turn
  // still runs. At -1 it must be refused.
  for (const std::int64_t spare : {-1, 0}) {
    SCOPED_TRACE(spare);
    s = session(second + longTokens + spare);
    script({longReply, kAnswer});
    runSync(s->respond<GeneralAnswer>("q"));
    if (spare < 0) {
      EXPECT_EQ(failure<GenerationError>(*s).kind(),
                GenerationError::Kind::exceededContextWindowSize);
      EXPECT_EQ(model->requests().size(), 1u);
    } else {
      EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q")).content.description, "done");
    }
  }

  // A turn's own limit on the reply is the room kept for it.
  s = session(first + 5);
  script({kAnswer});
  lm::GenerationOptions options;
  options.maximumResponseTokens = 6;
  try {
    runSync(s->respond<GeneralAnswer>("q", true, options));
    FAIL() << "the request was sent";
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::exceededContextWindowSize);
  }
  options.maximumResponseTokens = 5;
  // A new session, so that its request is again a first one, the size that `first` stands for.
  s = session(first + 5);
  script({kAnswer});
  EXPECT_EQ(runSync(s->respond<GeneralAnswer>("q", true, options)).content.description, "done");
}

TEST_F(LanguageModelSessionTest, OneTurnAtATime) {
  auto s = session();
  // The delay keeps the first turn open while the second one starts.
  model->add(ScriptedLanguageModel::reply(kAnswer, std::chrono::milliseconds(20)));
  asio::io_context context;
  // Nothing runs until context.run(), which then drives both turns on this thread. The futures
  // hand each turn's result, or its exception, to get().
  auto first = asio::co_spawn(context, s->respond<GeneralAnswer>("first"), asio::use_future);
  auto second = asio::co_spawn(context, s->respond<GeneralAnswer>("second"), asio::use_future);
  context.run();
  EXPECT_EQ(first.get().content.description, "done");
  try {
    second.get();
    FAIL() << "a second turn ran meanwhile";
  } catch (const GenerationError& error) {
    EXPECT_EQ(error.kind(), GenerationError::Kind::concurrentRequests);
  }
  // Entry 0 holds the instructions, so entry 1 is the first prompt.
  EXPECT_THAT(s->transcript().entries[1].text, "first");
  EXPECT_THAT(s->transcript().entries.back().text, Not(HasSubstr("second")));
}

}  // namespace
}  // namespace halvex
