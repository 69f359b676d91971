// One streamed answer's worth of log traffic on a full store: `log` of a new
// entry (which trims the oldest) and 100 `append`s to it. The appended entry is
// the newest, so each append walks all 1000 entries: this is the worst case.
// Goal: under 1 ms per answer, far below the time the answer itself takes.
// Printed with and without a subscriber (the console), and for appends to the
// oldest entry (the best case) as the ratio's other side.
#include <benchmark/benchmark.h>

#include <string>

#include "velkora/log/AppendableLogManager.h"

namespace {

using velkora::AppendableLogManager;
using velkora::LogLevel;

std::shared_ptr<AppendableLogManager> fullStore() {
  auto store = AppendableLogManager::make();
  for (std::size_t i = 0; i < AppendableLogManager::maxEntries; ++i) {
    store->log("an earlier answer of moderate length", "OpenAIProtocol", LogLevel::info,
               halvex::Uuid::random());
  }
  return store;
}

void logAndAppend(benchmark::State& state, bool subscribed) {
  auto store = fullStore();
  std::size_t changes = 0;
  AppendableLogManager::Subscription subscription;
  if (subscribed) {
    subscription = store->subscribe([&](const velkora::LogChange&) { ++changes; });
  }
  const std::string piece = "token ";
  for (auto _ : state) {
    const auto id = halvex::Uuid::random();
    store->log("", "OpenAIProtocol", LogLevel::info, id);
    for (int i = 0; i < 100; ++i) store->append(piece, id);
  }
  benchmark::DoNotOptimize(changes);
}

void BM_LogAndHundredAppendsOnFullStore(benchmark::State& state) { logAndAppend(state, false); }
BENCHMARK(BM_LogAndHundredAppendsOnFullStore)->Unit(benchmark::kMicrosecond);

void BM_LogAndHundredAppendsOnFullStoreWithSubscriber(benchmark::State& state) {
  logAndAppend(state, true);
}
BENCHMARK(BM_LogAndHundredAppendsOnFullStoreWithSubscriber)->Unit(benchmark::kMicrosecond);

void BM_HundredAppendsToTheOldestEntry(benchmark::State& state) {
  auto store = fullStore();
  const auto oldest = store->entries().front().id;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) store->append("x", oldest);
    state.PauseTiming();
    store->clear();  // keep the message from growing without bound
    store->log("", "OpenAIProtocol", LogLevel::info, oldest);
    for (std::size_t i = 1; i < AppendableLogManager::maxEntries; ++i) {
      store->log("", "OpenAIProtocol", LogLevel::info, halvex::Uuid::random());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HundredAppendsToTheOldestEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
