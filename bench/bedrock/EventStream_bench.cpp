// Decoding ConverseStream bodies: typical contentBlockDelta frames (a few tokens of
// text, the three string headers and the "p" padding, about 160 bytes each).
// Goal: at least 1,000,000 frames/s (under 1 µs a frame), so decoding is noise next
// to a model that streams a few hundred pieces a second.
// Printed side by side: the decoder fed one frame per read, the decoder fed 16 KiB
// reads, and a bare CRC-32 pass over the same bytes (the floor any checked decoder
// pays), so the decoder's own overhead shows as a ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "velkora/bedrock/EventStream.h"

namespace {

using velkora::bedrock::EventStreamDecoder;
using velkora::bedrock::EventStreamMessage;

constexpr int kFrames = 1000;

const std::vector<std::string>& frames() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    const char* words[] = {"Hello", " world", ", here", " is a", " typical", " delta", " piece"};
    for (int i = 0; i < kFrames; ++i) {
      std::string payload = R"({"contentBlockIndex":0,"delta":{"text":")";
      payload += words[i % 7];
      payload += R"("},"p":")";
      payload += std::string("abcdefghijklmnopqrstuvwxyz").substr(0, 1 + (i * 7) % 26);
      payload += "\"}";
      out.push_back(velkora::bedrock::encodeEventStreamMessage(
          EventStreamMessage{{{":event-type", std::string("contentBlockDelta")},
                              {":content-type", std::string("application/json")},
                              {":message-type", std::string("event")}},
                             payload}));
    }
    return out;
  }();
  return all;
}

const std::string& stream() {
  static const std::string all = [] {
    std::string out;
    for (const auto& frame : frames()) out += frame;
    return out;
  }();
  return all;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream().size()));
  state.counters["frame_bytes"] = static_cast<double>(stream().size()) / kFrames;
}

void BM_DecodeDeltaFramesOnePerRead(benchmark::State& state) {
  for (auto _ : state) {
    EventStreamDecoder decoder;
    for (const auto& frame : frames()) {
      decoder.feed(frame);
      auto message = decoder.next();
      benchmark::DoNotOptimize(message);
    }
  }
  report(state);
}
BENCHMARK(BM_DecodeDeltaFramesOnePerRead)->Unit(benchmark::kMicrosecond);

void BM_DecodeDeltaFrames16KiBReads(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    EventStreamDecoder decoder;
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
      decoder.feed(std::string_view(bytes).substr(at, 16384));
      while (auto message = decoder.next()) benchmark::DoNotOptimize(message);
    }
    decoder.finish();
  }
  report(state);
}
BENCHMARK(BM_DecodeDeltaFrames16KiBReads)->Unit(benchmark::kMicrosecond);

void BM_BareCrc32OfTheSameBytes(benchmark::State& state) {
  const std::string& bytes = stream();
  for (auto _ : state) {
    // Each frame is checked twice (prelude and message), as the decoder does.
    uLong crc = 0;
    for (const auto& frame : frames()) {
      crc ^= crc32(0, reinterpret_cast<const Bytef*>(frame.data()), 8);
      crc ^= crc32(0, reinterpret_cast<const Bytef*>(frame.data()),
                   static_cast<uInt>(frame.size() - 4));
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_BareCrc32OfTheSameBytes)->Unit(benchmark::kMicrosecond);

void BM_EncodeDeltaFrame(benchmark::State& state) {
  const EventStreamMessage message{
      {{":event-type", std::string("contentBlockDelta")},
       {":content-type", std::string("application/json")},
       {":message-type", std::string("event")}},
      R"({"contentBlockIndex":0,"delta":{"text":"Hello"},"p":"abcd"})"};
  for (auto _ : state) {
    auto bytes = velkora::bedrock::encodeEventStreamMessage(message);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncodeDeltaFrame);

}  // namespace
