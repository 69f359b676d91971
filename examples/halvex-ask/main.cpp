// halvex-ask: asks the calculator agent one question in words and prints its
// answer as one JSON object.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/LMCalculatorAgent.h"

namespace {

// Goes to standard output for --help, but to standard error when the question is missing, so that
// standard output carries nothing but a requested text or an answer.
constexpr std::string_view kUsage =
    R"(Usage: halvex-ask "<question>"

Asks the compound-interest calculator agent one question in words, for example
  halvex-ask "How much will 1000 at 5% for 10 years be?"
and prints its answer as one JSON object on standard output:
  {"assistantMessage": "...", "result": {"futureValue": ..., "principal": ...,
   "annualInterestRate": ..., "compoundingFrequency": ..., "timeInYears": ...,
   "regularContributionAmount": ..., "contributionFrequency": ...}}
A failed turn is answered too: a message saying so and a result of zeros. The
agent's diagnostics go to standard error, and so does the reason of a failed
turn (an unreachable server, a refusal, an answer that is not JSON, ...).

The model is any OpenAI-compatible chat-completions server:
  HALVEX_LM_BASE_URL        its base URL (default http://127.0.0.1:8080/v1, the
                            velkora-gateway on this machine; start it with
                            `make run`)
  HALVEX_LM_MODEL           the model to ask (default the gateway's
                            anthropic.claude-3-5-haiku-20241022-v1:0)
  HALVEX_LM_API_KEY         sent as a bearer token, when the server needs one
  HALVEX_LM_CONTEXT_TOKENS  how many tokens a request and its reply may take
                            (default 200000)
)";

}  // namespace

int main(int argc, char** argv) {
  std::string question;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Help wins at any position, even after words of the question have been collected.
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Joins unquoted words with single spaces: the arguments How, much give "How much", the same
    // as one quoted argument.
    if (!question.empty()) question += ' ';
    question += argument;
  }
  // Also reached when the only argument is an empty string; exit status 2 sets wrong usage apart
  // from a run that answered.
  if (question.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  halvex::LMCalculatorAgent agent({std::make_shared<halvex::CompoundingIntentTool>(),
                                   std::make_shared<halvex::CompoundingCalcTool>()},
                                  halvex::lm::SystemLanguageModel::defaultModel(), std::cerr);
  // Set before the turn is spawned, so that a failure during it already finds the observer.
  agent.setFailureObserver(
      [](const std::string& reason) { std::cerr << "halvex-ask: " << reason << std::endl; });
  boost::asio::io_context context;
  // Only queues the turn; nothing of it runs until context.run() below. The agent and the question
  // are locals declared earlier, so they outlive the coroutine.
  auto answer = boost::asio::co_spawn(context, agent.respondTo(question), boost::asio::use_future);
  context.run();
  // run() returns once the context has no work left, so the future is ready here and get() does
  // not block. An exception that escaped the turn would be rethrown by get().
  std::cout << answer.get().generatedContent().jsonString() << std::endl;
  return 0;
}
