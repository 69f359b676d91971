// The sentence vector of a ten-word sentence, and the distance of two, on a
// model trained at start (100 dimensions, the tiny two-topic corpus of the
// tests). Target: an embedding under 100 us. Printed beside it: the distance
// of two sentences (two embeddings and a cosine).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "halvex/embed/SentenceEmbeddingUtil.h"
#include "tests/support/TinyEmbeddingModel.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using halvex::embed::SentenceEmbeddingUtil;

constexpr double kTargetUs = 100.0;
const char* kSentence = "the kitten played with a puppy and the dog chased its tail";

void prepareModel() {
  static const bool ready = [] {
    const fs::path dir =
        fs::temp_directory_path() / ("halvex-embed-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    velkora::testing::trainTinyEmbeddingModel(dir, "en", 100);
    ::setenv("HALVEX_EMBEDDINGS_DIR", dir.c_str(), 1);
    SentenceEmbeddingUtil::getSentenceEmbedding("warm up", "en");  // loads the model
    static const fs::path kept = dir;
    std::atexit([] { fs::remove_all(kept); });
    return true;
  }();
  (void)ready;
}

template <class Body>
void timed(benchmark::State& state, Body body) {
  prepareModel();
  double totalUs = 0;
  for (auto _ : state) {
    const auto start = steady_clock::now();
    body();
    totalUs += duration<double, std::micro>(steady_clock::now() - start).count();
  }
  const double meanUs = totalUs / static_cast<double>(state.iterations());
  state.counters["us"] = meanUs;
  state.counters["target_us"] = kTargetUs;
  state.counters["of_target"] = meanUs / kTargetUs;
}

void BM_SentenceEmbedding(benchmark::State& state) {
  timed(state, [] {
    benchmark::DoNotOptimize(SentenceEmbeddingUtil::getSentenceEmbedding(kSentence, "en"));
  });
  state.SetLabel("target < 100 us");
}
BENCHMARK(BM_SentenceEmbedding)->Unit(benchmark::kMicrosecond);

void BM_SentenceDistance(benchmark::State& state) {
  timed(state, [] {
    benchmark::DoNotOptimize(SentenceEmbeddingUtil::calculateSentenceDistance(
        kSentence, "the bank raised the interest rate on the loan", "en"));
  });
  state.SetLabel("two embeddings and a cosine (target for one embedding: < 100 us)");
}
BENCHMARK(BM_SentenceDistance)->Unit(benchmark::kMicrosecond);

}  // namespace
