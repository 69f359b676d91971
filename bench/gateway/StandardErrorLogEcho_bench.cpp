// One whole answer's log line, from the store through the echo to a stream, on
// one and on two threads at once (the server's event loops), as ns per line.
// Goal: well under 1 µs a line, so the log is invisible next to the ~35 µs of CPU
// a plain reverse proxy spends per answer. The stream is /dev/null, so the write()
// calls are as cheap as they get and the figures are a lower bound; before the
// echo gathered the lines of a burst into one write, each line cost its own
// write() (about 2.5 µs a line here on one thread, 4.2 µs on two).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "velkora/log/StandardErrorLogEcho.h"

namespace {

using velkora::AppendableLogManager;
using velkora::LogLevel;
using velkora::StandardErrorLogEcho;

struct Echoed {
  std::FILE* output = std::fopen("/dev/null", "w");
  std::shared_ptr<AppendableLogManager> store = AppendableLogManager::make();
  StandardErrorLogEcho echo{store, output};
};

Echoed& echoed() {
  static Echoed* const instance = new Echoed();  // shared by the benchmark's threads
  return *instance;
}

void BM_AnswerLineEchoed(benchmark::State& state) {
  auto& target = echoed();
  const std::string answer = "Echo: Measure the whole answer";
  for (auto _ : state) {
    target.store->log(answer, "OpenAIProtocol", LogLevel::info, halvex::Uuid::random());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AnswerLineEchoed)->Unit(benchmark::kNanosecond)->Threads(1)->Threads(2)->UseRealTime();

// A longer answer as models give them: paragraphs, a list, accented letters and a
// symbol or two, about 1.3 KiB; every byte passes the check for controls.
void BM_LongAnswerLineEchoed(benchmark::State& state) {
  auto& target = echoed();
  std::string answer;
  for (int paragraph = 0; paragraph < 12; ++paragraph) {
    answer +=
        "Echo: the caf\xC3\xA9 opens at 8:00 \xE2\x80\x94 prices in \xE2\x82\xAC, "
        "see the list below.\n\n- first item\n- second item\n\tindented \xE2\x9C\x93\n";
  }
  for (auto _ : state) {
    target.store->log(answer, "OpenAIProtocol", LogLevel::info, halvex::Uuid::random());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_LongAnswerLineEchoed)
    ->Unit(benchmark::kNanosecond)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();

void BM_AnswerLineStoredOnly(benchmark::State& state) {
  static const auto store = AppendableLogManager::make();
  const std::string answer = "Echo: Measure the whole answer";
  for (auto _ : state) {
    store->log(answer, "OpenAIProtocol", LogLevel::info, halvex::Uuid::random());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AnswerLineStoredOnly)
    ->Unit(benchmark::kNanosecond)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();

}  // namespace
