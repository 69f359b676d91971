// A streamed turn of 1,000 pieces from the fake Bedrock Runtime over loopback,
// through the whole client: HttpClient, event-stream decoding, event reading, the
// four handlers and the console lines (into a discarding stream).
// Printed side by side in every iteration:
//   turn_us       the whole streamed turn through BedrockClient::stream;
//   raw_us        the same request and body fetched with HttpClient alone (bytes
//                 read, nothing decoded): the transport floor;
//   overhead_us_per_piece = (turn_us - raw_us) / 1000, what the client adds.
// BM_ClientProcessing_InMemory shows the same per-piece work with no network at all.
// Goal: client-side overhead under 5 µs a piece, noise next to a model that
// streams a few hundred pieces a second.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "halvex/net/HttpClient.h"
#include "tests/support/FakeBedrockProcess.h"
#include "velkora/bedrock/BedrockClient.h"
#include "velkora/bedrock/ConverseEventStream.h"
#include "velkora/bedrock/EventStream.h"

namespace {

namespace asio = boost::asio;
using velkora::bedrock::BedrockClient;
using velkora::bedrock::ConversationRole;
using velkora::bedrock::ConverseStreamMetadata;

// Sets the prompt sent to the fake, the number of deltas in the in-memory body and the divisor of
// the per-piece figures, so these stay in step.
constexpr int kPieces = 1000;
// One value goes to the fake, the client's configuration and the raw request's header, so all
// three agree.
constexpr char kApiKey[] = "ABFCGjDeZ1igWUPbKQavvU==";
constexpr char kModel[] = "anthropic.claude-3-haiku-20240307-v1:0";

// Sets up no put area, so every write reaches one of the two overrides and nothing is stored.
class NullBuffer final : public std::streambuf {
 protected:
  // Returning the character reports success. An end-of-file value would set the stream's badbit,
  // and later output would be skipped instead of formatted.
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// An io_context run by a thread of its own. The member order matters: the thread calls run() as
// soon as it is constructed, so the context and the work guard must already exist. Without the
// guard, run() would return at once for lack of work.
struct Loop {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread{[this] { context.run(); }};
  // The thread must be joined before the members are destroyed: it uses the context, and
  // destroying a joinable std::thread terminates the program. stop() makes run() return even if
  // operations are still pending.
  ~Loop() {
    work.reset();
    context.stop();
    thread.join();
  }
  // Blocks the caller until the coroutine has finished on the loop's thread, then returns its
  // value or rethrows its exception. Calling it from the loop's own thread would deadlock, since
  // that thread would be waiting for itself.
  template <class T>
  T run(asio::awaitable<T> operation) {
    return asio::co_spawn(context, std::move(operation), asio::use_future).get();
  }
};

// This handler and the three below finish without suspending and do almost no work, so the time
// measured is the client's and not theirs.
BedrockClient::OnMessageStart onStart() {
  return [](ConversationRole) -> asio::awaitable<void> { co_return; };
}
// The handler keeps a reference to the counter, which must outlive it. The total later shows
// whether any text arrived.
BedrockClient::OnText onText(std::size_t& bytes) {
  return [&bytes](const std::string& text) -> asio::awaitable<void> {
    bytes += text.size();
    co_return;
  };
}
BedrockClient::OnMessageComplete onComplete() {
  return []() -> asio::awaitable<void> { co_return; };
}
BedrockClient::OnMetadata onMetadata() {
  return [](const ConverseStreamMetadata&) -> asio::awaitable<void> { co_return; };
}

void BM_StreamedTurn1000Pieces_FromFake(benchmark::State& state) {
  velkora::testing::FakeBedrockProcess::Options options;
  options.apiKey = kApiKey;
  // Constructed first because the configuration needs its endpoint, and destroyed after the client
  // and the loop that talk to it.
  velkora::testing::FakeBedrockProcess fake(options);
  Loop loop;
  auto http = halvex::net::HttpClient::make(loop.context.get_executor());
  NullBuffer nullBuffer;
  std::ostream console(&nullBuffer);

  velkora::bedrock::BedrockRuntimeConfig config;
  config.region = "us-east-1";
  config.endpoint = fake.endpoint();
  config.auth = velkora::bedrock::BedrockApiKey{kApiKey};
  velkora::bedrock::BedrockClientOptions clientOptions;
  // Only the address is stored here, so the console stream and its buffer are declared before the
  // client and outlive it.
  clientOptions.output = &console;
  BedrockClient client(std::make_shared<velkora::bedrock::BedrockRuntimeClient>(config, http),
                       clientOptions);
  const std::string prompt = "@pieces " + std::to_string(kPieces);

  // The raw request: the same URL and body the client sends.
  halvex::net::HttpRequest raw;
  raw.method = "POST";
  raw.url = client.bedrock().operationUrl(kModel, "converse-stream");
  raw.headers = {{"Content-Type", "application/json"},
                 {"Authorization", std::string("Bearer ") + kApiKey}};
  raw.body = velkora::bedrock::converseRequestBody({kModel, prompt, std::nullopt});

  double turnTotal = 0, rawTotal = 0;
  std::size_t textBytes = 0, rawBytes = 0;
  // Each iteration times one client turn and then one raw fetch, so a slow spell on the machine
  // tends to affect both totals and not just one.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    loop.run(client.stream(kModel, "", prompt, onStart(), onText(textBytes), onComplete(),
                           onMetadata()));
    const auto t1 = std::chrono::steady_clock::now();
    // The lambda's captures live in a temporary closure, not in the coroutine. That works because
    // run() blocks until the coroutine is done, within the same full expression. Starting it
    // without waiting would leave the references dangling.
    rawBytes += loop.run([&]() -> asio::awaitable<std::size_t> {
      auto body = co_await http->open(raw);
      std::size_t n = 0;
      while (auto piece = co_await body->read()) n += piece->size();
      co_return n;
    }());
    const auto t2 = std::chrono::steady_clock::now();
    turnTotal += std::chrono::duration<double, std::micro>(t1 - t0).count();
    rawTotal += std::chrono::duration<double, std::micro>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["turn_us"] = turnTotal / n;
  state.counters["raw_us"] = rawTotal / n;
  // With mean times of 6,000 µs for the turn and 2,000 µs for the raw fetch, this gives 4,000 /
  // 1,000 = 4 µs a piece.
  state.counters["overhead_us_per_piece"] = (turnTotal - rawTotal) / n / kPieces;
  // Marks the run as failed when either path delivered no bytes, so that timings of empty answers
  // are not taken for results.
  if (textBytes == 0 || rawBytes == 0) state.SkipWithError("the fake sent nothing");
}
// Wall time is used because the work happens on the loop's thread and in the fake, while the
// benchmark's own thread mostly waits and uses little CPU time.
BENCHMARK(BM_StreamedTurn1000Pieces_FromFake)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// The per-piece work of the client alone: the body of a 1,000-piece turn handed over
// in network-sized reads, decoded, read as events and passed to the handlers.
class MemoryBody final : public halvex::net::HttpStream {
 public:
  explicit MemoryBody(const std::vector<std::string>& reads) : reads_(reads) {}
  const halvex::net::HttpResponse& head() const override { return head_; }
  // Hands out a copy of each read in order and then nullopt on every later call. It never
  // suspends, so no waiting enters the figure.
  asio::awaitable<std::optional<std::string>> read() override {
    if (next_ == reads_.size()) co_return std::nullopt;
    co_return reads_[next_++];
  }

 private:
  // A reference, so the vector must outlive the body. Each iteration makes a new body over the
  // same reads, starting from the first.
  const std::vector<std::string>& reads_;
  halvex::net::HttpResponse head_{200, {}, {}};
  std::size_t next_ = 0;
};

// Builds one complete turn: the start, kPieces text deltas ("tok0 ", "tok1 " and so on), the two
// stops and the metadata.
std::vector<std::string> turnBody() {
  using velkora::bedrock::EventStreamMessage;
  auto frame = [](std::string type, std::string payload) {
    return velkora::bedrock::encodeEventStreamMessage(
        EventStreamMessage{{{":event-type", std::move(type)},
                            {":content-type", std::string("application/json")},
                            {":message-type", std::string("event")}},
                           std::move(payload)});
  };
  std::string body = frame("messageStart", R"({"role":"assistant","p":"abc"})");
  for (int i = 0; i < kPieces; ++i) {
    body += frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"tok)" +
                                           std::to_string(i) + R"( "},"p":"abcdefghij"})");
  }
  body += frame("contentBlockStop", R"({"contentBlockIndex":0})");
  body += frame("messageStop", R"({"stopReason":"end_turn"})");
  body += frame(
      "metadata",
      R"({"usage":{"inputTokens":1,"outputTokens":1000,"totalTokens":1001},"metrics":{"latencyMs":1}})");
  std::vector<std::string> reads;
  // Cuts by size and not by frame, so frames can straddle two reads and the decoder has to join
  // them. A body of 10,000 bytes would give reads of 4,096, 4,096 and 1,808.
  for (std::size_t at = 0; at < body.size(); at += 4096) reads.push_back(body.substr(at, 4096));
  return reads;
}

void BM_ClientProcessing1000Pieces_InMemory(benchmark::State& state) {
  const std::vector<std::string> reads = turnBody();
  asio::io_context context;
  std::size_t textBytes = 0;
  // Made once, outside the loop, because the coroutine it returns reaches the counter through this
  // object, which must stay alive while that coroutine runs.
  auto text = onText(textBytes);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Only queues the coroutine; it runs inside context.run() below, on this same thread.
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
          velkora::bedrock::ConverseEventStream events(std::make_unique<MemoryBody>(reads));
          while (auto event = co_await events.next()) {
            if (auto* delta = std::get_if<velkora::bedrock::TextDeltaEvent>(&*event)) {
              co_await text(delta->text);
            }
          }
        },
        asio::detached);
    context.run();
    // run() leaves the context stopped when it runs out of work. Without the restart, the next
    // iteration's run() would return at once and process nothing.
    context.restart();
    total +=
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["us_per_piece"] = total / static_cast<double>(state.iterations()) / kPieces;
  benchmark::DoNotOptimize(textBytes);
}
BENCHMARK(BM_ClientProcessing1000Pieces_InMemory)->Unit(benchmark::kMicrosecond);

}  // namespace
