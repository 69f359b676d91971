// The language-model layer's own cost per turn of a 20-turn conversation with
// the calculator agent: rendering the instructions, the tools' and answer's
// schemas and the growing transcript, decoding and checking each reply, and
// running the two tools. The model answers at once from memory, so what is
// measured is everything but the model's time (a real turn takes seconds).
// Goal: under 1 ms per turn. Printed side by side: the whole agent turn and the
// layer's bare text work (render + parse) for the last, largest turn.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <ostream>
#include <sstream>

#include "halvex/lm/CompoundingCalcTool.h"
#include "halvex/lm/CompoundingIntentTool.h"
#include "halvex/lm/LMCalculatorAgent.h"
#include "halvex/lm/ReplyProtocol.h"
#include "tests/support/CalculatorConversation.h"

namespace {

namespace asio = boost::asio;

constexpr int kTurns = 20;
constexpr double kTargetMicrosecondsPerTurn = 1000;

// Answers each turn with a call of the mode tool, a call of the calculation
// tool and the answer, the way a model does for a complete question.
class InstantModel : public halvex::lm::SystemLanguageModel {
 public:
  asio::awaitable<std::string> generate(halvex::lm::ModelRequest request) override {
    lastRequest = std::move(request);
    co_return replies()[next_++ % 3];
  }
  std::int64_t contextTokens() const override { return 1'000'000; }

  static const std::vector<std::string>& replies() {
    static const std::vector<std::string> texts = halvex::testing::calculatorConversation(
        "In 10 years 1,000 at 5% grows to about 1,628.89.", 1628.894626777442);
    return texts;
  }

  halvex::lm::ModelRequest lastRequest;

 private:
  std::size_t next_ = 0;
};

std::vector<std::shared_ptr<halvex::LMSessionTool>> tools() {
  return {std::make_shared<halvex::CompoundingIntentTool>(),
          std::make_shared<halvex::CompoundingCalcTool>()};
}

asio::awaitable<void> converse(halvex::LMCalculatorAgent& agent) {
  for (int turn = 0; turn < kTurns; ++turn) {
    auto response = co_await agent.respondTo("How much will 1000 at 5% for " +
                                             std::to_string(turn + 1) + " years be?");
    benchmark::DoNotOptimize(response);
  }
}

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed, double turns) {
  const double perTurn = std::chrono::duration<double, std::micro>(elapsed).count() / turns;
  state.counters["us_per_turn"] = perTurn;
  state.counters["target_us"] = kTargetMicrosecondsPerTurn;
  state.counters["of_target"] = perTurn / kTargetMicrosecondsPerTurn;
}

void BM_TwentyTurnConversation(benchmark::State& state) {
  std::ostringstream console;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto model = std::make_shared<InstantModel>();
    halvex::LMCalculatorAgent agent(tools(), model, console);
    asio::io_context context;
    auto done = asio::co_spawn(context, converse(agent), asio::use_future);
    context.run();
    done.get();
  }
  report(state, std::chrono::steady_clock::now() - start,
         static_cast<double>(state.iterations()) * kTurns);
  if (!console.str().empty()) state.SkipWithError(console.str().c_str());
}
BENCHMARK(BM_TwentyTurnConversation)->Unit(benchmark::kMillisecond);

// The text work alone for the 20th turn's three model calls: the system text,
// the transcript, and the checked reply.
void BM_TextWorkOfTheLastTurn(benchmark::State& state) {
  auto model = std::make_shared<InstantModel>();
  std::ostringstream console;
  halvex::LMCalculatorAgent agent(tools(), model, console);
  {
    asio::io_context context;
    auto done = asio::co_spawn(context, converse(agent), asio::use_future);
    context.run();
    done.get();
  }
  const auto session = agent.currentLanguageModelSession();
  const halvex::lm::Transcript transcript = session->transcript();
  const auto& schema = halvex::CalculatorAgentResponse::generationSchema();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const auto& reply : InstantModel::replies()) {
      auto system =
          halvex::lm::renderSystemText(session->instructions(), session->tools(), schema, true);
      auto user = halvex::lm::renderTranscript(transcript);
      auto parsed = halvex::lm::parseReply(reply, session->tools(), schema);
      benchmark::DoNotOptimize(system);
      benchmark::DoNotOptimize(user);
      benchmark::DoNotOptimize(parsed);
    }
  }
  report(state, std::chrono::steady_clock::now() - start, static_cast<double>(state.iterations()));
  state.counters["system_bytes"] = static_cast<double>(model->lastRequest.system.size());
  state.counters["user_bytes"] = static_cast<double>(model->lastRequest.user.size());
}
BENCHMARK(BM_TextWorkOfTheLastTurn)->Unit(benchmark::kMicrosecond);

// Checking one reply that stands behind a model's thinking aloud: `range(0)`
// bytes of prose full of braces and half-written objects, then a draft of the
// answer, then the answer. The search reads every brace, so its cost follows
// the reply's size; it must stay well inside the turn's goal.
void BM_ReplyBehindABracedPreamble(benchmark::State& state) {
  const std::string& answer = InstantModel::replies()[2];
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0)))
    text += "Let me think {about it}: with {rate: 5%} and {\"principal\": 1000, ... {{ ";
  text += "Draft: " + answer.substr(0, answer.size() / 2) + " Final: " + answer;
  const auto tools = ::tools();
  const std::vector<std::shared_ptr<halvex::lm::Tool>> sessionTools(tools.begin(), tools.end());
  const auto& schema = halvex::CalculatorAgentResponse::generationSchema();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto parsed = halvex::lm::parseReply(text, sessionTools, schema);
    if (parsed.kind != halvex::lm::ModelReply::Kind::answer) state.SkipWithError("not accepted");
    benchmark::DoNotOptimize(parsed);
  }
  report(state, std::chrono::steady_clock::now() - start, static_cast<double>(state.iterations()));
  state.counters["reply_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReplyBehindABracedPreamble)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
