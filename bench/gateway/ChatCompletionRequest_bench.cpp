// Decoding a typical chat request body: 10 messages, about 4 KB.
// Goal: well under 50 µs per request, so decoding is noise next to a model call.
// Printed side by side: the full typed decode and Boost.JSON's bare parse of the
// same text, so the cost of the typed layer shows as a ratio.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <string>

#include "velkora/openai/ChatCompletionRequest.h"

namespace {

std::string sentence(int n) {
  static const char* words[] = {"the",   "gateway", "answers", "local", "programs", "with",
                                "model", "text",    "quickly", "and",   "streams",  "pieces"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += words[(i * 7 + n) % 12];
  }
  return out;
}

std::string typicalRequest() {
  std::string body = R"({"model":"anthropic.claude-sonnet-4-5-v1","temperature":0.7,)";
  body += R"("max_tokens":1024,"stream":true,"messages":[)";
  body += R"({"role":"system","content":")" + sentence(40) + "\"}";
  for (int i = 1; i < 10; ++i) {
    body += R"(,{"role":")";
    body += (i % 2 == 1) ? "user" : "assistant";
    body += R"(","content":)";
    if (i == 5) {
      body += R"([{"type":"text","text":")" + sentence(30) + R"("},{"type":"text","text":")" +
              sentence(30) + "\"}]";
    } else {
      body += '"' + sentence(60) + "\\n" + sentence(5) + '"';
    }
    body += '}';
  }
  body += "]}";
  return body;
}

const std::string& body() {
  static const std::string text = typicalRequest();
  return text;
}

void BM_DecodeTypicalRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto request = velkora::ChatCompletionRequest::decode(body());
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
  state.counters["body_bytes"] = static_cast<double>(body().size());
}
BENCHMARK(BM_DecodeTypicalRequest)->Unit(benchmark::kMicrosecond);

void BM_BareJsonParseOfTheSameBody(benchmark::State& state) {
  for (auto _ : state) {
    auto value = boost::json::parse(body());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_BareJsonParseOfTheSameBody)->Unit(benchmark::kMicrosecond);

}  // namespace
