// Signing one Converse request with temporary credentials (session token, a 1 KiB
// body), as every attempt does just before it is sent.
// Goal: under 20 µs a request, invisible next to a network round trip.
// Printed side by side: the whole signRequest with the signing key found in the
// thread's cache (every request of a day), the same with the key derived afresh
// each time (five credentials taking turns, more than the cache holds), and the
// parts (the body hash and the four-step key derivation) so the ratios show where
// the time goes. Before the cache and the allocation-free canonical request, one
// signature took about 7 µs on the development machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "velkora/bedrock/Sha256.h"
#include "velkora/bedrock/SigV4Signer.h"
#include "velkora/bedrock/SigningKeyCache.h"

namespace {

using namespace velkora::bedrock;

const std::string& body() {
  static const std::string text = [] {
    std::string prompt;
    while (prompt.size() < 900) prompt += "Summarise the quarterly figures in two lines. ";
    return R"({"messages":[{"role":"user","content":[{"text":")" + prompt +
           R"("}]}],"system":[{"text":"You are terse."}]})";
  }();
  return text;
}

const AwsCredentials kCredentials{"ASIAEXAMPLEEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                  std::string(600, 'T'), std::nullopt};

halvex::net::HttpRequest converseRequest() {
  halvex::net::HttpRequest request;
  request.method = "POST";
  request.url =
      "https://bedrock-runtime.us-west-2.amazonaws.com/model/"
      "us.anthropic.claude-sonnet-4-20250514-v1%3A0/converse-stream";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body();
  return request;
}

void BM_SignConverseRequest(benchmark::State& state) {
  halvex::net::HttpRequest request = converseRequest();
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    signRequest(request, kCredentials, "us-west-2", "bedrock", now);
    benchmark::DoNotOptimize(request.headers);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["body_bytes"] = static_cast<double>(body().size());
}
BENCHMARK(BM_SignConverseRequest)->Unit(benchmark::kNanosecond);

void BM_SignConverseRequestDerivingTheKey(benchmark::State& state) {
  halvex::net::HttpRequest request = converseRequest();
  std::vector<AwsCredentials> turns(5, kCredentials);
  for (std::size_t i = 0; i < turns.size(); ++i) turns[i].secretAccessKey += std::to_string(i);
  const auto now = std::chrono::system_clock::now();
  std::size_t turn = 0;
  for (auto _ : state) {
    signRequest(request, turns[turn], "us-west-2", "bedrock", now);
    turn = (turn + 1) % turns.size();
    benchmark::DoNotOptimize(request.headers);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SignConverseRequestDerivingTheKey)->Unit(benchmark::kNanosecond);

void BM_BodyHashOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = sha256Hex(body());
    benchmark::DoNotOptimize(hash);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_BodyHashOnly)->Unit(benchmark::kNanosecond);

void BM_SigningKeyDerivationOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto key = signingKey(kCredentials.secretAccessKey, "20250115", "us-west-2", "bedrock");
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SigningKeyDerivationOnly)->Unit(benchmark::kNanosecond);

}  // namespace
