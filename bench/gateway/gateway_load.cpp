// gateway_load: the load driver behind bench/gateway/run.sh, for what wrk cannot
// measure: the same request sent through velkora-gateway and straight to the
// fake Bedrock, side by side, and byte-checked event streams.
//
//   gateway_load free-port
//   gateway_load latency --gateway PORT --fake PORT --access-key ID --secret-key KEY
//                        [--region R] [--model M] [--clients 64] [--seconds 2] [--threads 8]
//   gateway_load streams --gateway PORT --fake PORT --access-key ID --secret-key KEY
//                        --pid GATEWAY_PID [--streams 1000] [--pieces 200] [--piece-ms 25]
//                        [--ramp-ms 1000] [--probes 200] [--region R] [--model M] [--threads 8]
//   gateway_load replay --fake PORT --access-key ID --secret-key KEY [--region R] --out FILE
//   gateway_load startup --port PORT [--runs 5] [--settle-ms 300] [--label NAME]
//                        [--children 1] [--figures 1] -- PROGRAM [ARGS...]
//
// Every figure is printed with the target it must reach and the ratio. The exit
// status is 0 when the measurement ran (targets missed or not), 2 on a usage error
// and 1 when the measurement itself failed (wrong bytes, failed requests, a gateway
// that does not start or does not stop cleanly).
//
// Requests straight to the fake are signed with SigV4 exactly as the gateway signs
// them (the fake verifies every one), but once, before timing starts: signing is
// the gateway's work, so it belongs in the added figure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "velkora/bedrock/SigV4Signer.h"

// main turns the words after the command into Options and passes them to one command function,
// whose result becomes the exit status. The latency and streams commands send set-up requests
// through the blocking exchange, then let replayOfLastUpstream rebuild what the gateway sent on;
// the order matters because the fake's record holds the latest request. Load runs as coroutines
// dealt over a LoopPool, with results written to slots that belong to one coroutine each and
// merged after the threads are joined. The start-up command has no event loop: it spawns the
// program, polls it over plain sockets and stops it.
extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = boost::json;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;

// With this token an awaited operation yields its error code as the first tuple member instead of
// throwing, so a failed connection becomes a recorded result and the client coroutine goes on.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// ---------------------------------------------------------------- options

struct Options {
  // Keyed by the name without its leading dashes: "--seconds 4" is stored as "seconds" -> "4".
  std::map<std::string, std::string> values;
  std::vector<std::string> rest;  // after "--"

  // Throws std::invalid_argument when the option is absent and has no fallback; main turns that
  // type into exit status 2, so it is the one to use for usage errors.
  std::string text(const std::string& name, std::optional<std::string> fallback = {}) const {
    auto found = values.find(name);
    if (found != values.end()) return found->second;
    if (fallback) return *fallback;
    throw std::invalid_argument("--" + name + " is required");
  }
  long number(const std::string& name, std::optional<long> fallback = {}) const {
    auto found = values.find(name);
    if (found == values.end()) {
      if (fallback) return *fallback;
      throw std::invalid_argument("--" + name + " is required");
    }
    // stol stops at the first character that is no digit, so the count of characters used must
    // equal the length: "12x" gives 12 with used = 2 of 3 and is refused. Negative numbers are
    // refused here too, which lets callers cast the result to unsigned types. With no leading
    // number stol itself throws std::invalid_argument.
    std::size_t used = 0;
    long value = std::stol(found->second, &used);
    if (used != found->second.size() || value < 0) {
      throw std::invalid_argument("--" + name + " needs a whole number");
    }
    return value;
  }
};

// Reads strict name and value pairs from argv[first] on. There are no bare flags: a word without
// leading dashes, or a name with nothing after it, throws.
Options parseOptions(int argc, char** argv, int first) {
  Options options;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      // Everything after the bare "--" belongs to the program to be started, so its own options
      // are copied unread.
      for (++i; i < argc; ++i) options.rest.emplace_back(argv[i]);
      break;
    }
    if (word.rfind("--", 0) != 0 || i + 1 >= argc) {
      throw std::invalid_argument("expected --name value, got " + word);
    }
    // The value is taken as it stands, and a name given twice keeps the later value.
    options.values[word.substr(2)] = argv[++i];
  }
  return options;
}

// ---------------------------------------------------------------- figures

double percentile(std::vector<double> samples, double p) {
  // NaN marks "no samples". It passes through the differences and ratios computed from it, so an
  // empty side cannot look like a fast one.
  if (samples.empty()) return std::nan("");
  std::sort(samples.begin(), samples.end());
  // Nearest rank: the smallest sample with at least p of all samples at or below it.
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(samples.size())));
  // Takes its samples by value, so sorting leaves the caller's order alone. Five samples at p =
  // 0.5 give ceil(2.5) = 3, the third smallest, at index 2. The clamp keeps p = 0 at rank 1
  // instead of reading before the start.
  return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// "<label> <value> <unit>  target <= <target>  (<ratio> of target)  MET|MISSED"
void printAtMost(const std::string& label, double value, double target, const char* unit) {
  // A NaN value compares false against the target, so a figure without samples prints MISSED. The
  // verdict is only printed; it does not change the exit status.
  std::printf("  %-44s %10.3f %-5s target <= %g %s  (%.2fx of target)  %s\n", label.c_str(), value,
              unit, target, unit, value / target, value <= target ? "MET" : "MISSED");
}

void printAtLeast(const std::string& label, double value, double target, const char* unit) {
  // The same line for figures that must not fall short: here a ratio of 1.00x or more is the good
  // side.
  std::printf("  %-44s %10.3f %-5s target >= %g %s  (%.2fx of target)  %s\n", label.c_str(), value,
              unit, target, unit, value / target, value >= target ? "MET" : "MISSED");
}

// VmRSS of a process in KiB; none when it cannot be read.
std::optional<long> residentKiB(pid_t pid) {
  // If the process has gone, the file does not open, the first getline fails and the result is
  // none.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The rest of the line looks like "   1234 kB"; stol skips the blanks and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// The processes whose parent is `pid` (an nginx master's workers).
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Process directories in /proc have purely numeric names; others, such as "self", are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    const auto close = text.rfind(')');
    // A process that ended after the directory was listed leaves the text empty, so no parenthesis
    // is found and it is passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    // After the last ')' come the state letter and then the parent's pid, so two extractions are
    // enough.
    if (rest >> state >> parent && parent == pid) children.push_back(std::stoi(name));
  }
  return children;
}

// The resident memory of a process and, with `withChildren`, of its children too.
std::optional<long> residentKiB(pid_t pid, bool withChildren) {
  // None for the process itself means none for the whole sum, whatever its children use.
  auto total = residentKiB(pid);
  if (!total || !withChildren) return total;
  // Adds direct children only, not their descendants. A child that exits between the listing and
  // the reading counts as 0 instead of spoiling the total.
  for (pid_t child : childrenOf(pid)) *total += residentKiB(child).value_or(0);
  return total;
}

// ---------------------------------------------------------------- event loops

// One io_context per thread, so the driver's own clients never contend for a
// shared scheduler; clients are dealt round-robin.
class LoopPool {
 public:
  // The contexts are held through pointers because an io_context can be neither copied nor moved,
  // which a growing vector would require.
  explicit LoopPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i)
      contexts_.push_back(std::make_unique<asio::io_context>());
  }
  // Any index is accepted and wraps round: with 8 contexts, client 9 lands on context 1. Each
  // context is run by one thread, so coroutines on the same context never run at the same time.
  asio::io_context& at(std::size_t i) { return *contexts_[i % contexts_.size()]; }
  // Runs every context to completion on its own thread.
  void run() {
    // A context's run() returns when it has no work left, so this blocks until every coroutine
    // spawned beforehand has finished. Callers rely on that: the coroutines hold references to the
    // callers' locals.
    std::vector<std::thread> threads;
    for (auto& context : contexts_) threads.emplace_back([&context] { context->run(); });
    for (auto& thread : threads) thread.join();
    // A context that ran out of work stays stopped, and a later run() would return at once.
    // restart() lets the same pool serve the next slice.
    for (auto& context : contexts_) context->restart();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
};

// ---------------------------------------------------------------- requests

using Request = http::request<http::string_body>;

// A port and the complete request to send there. Clients share one Target by const reference and
// send its request again and again, so it must outlive the run and stay unchanged during it.
struct Target {
  unsigned short port = 0;
  Request request;
};

tcp::endpoint loopback(unsigned short port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

std::string chatBody(const std::string& model, const std::string& prompt, bool stream) {
  json::object message{{"role", "user"}, {"content", prompt}};
  json::object body{{"model", model}, {"messages", json::array{message}}};
  // For a plain answer the member is left out altogether, not sent as false.
  if (stream) body["stream"] = true;
  return json::serialize(body);
}

Request gatewayRequest(unsigned short port, const std::string& model, const std::string& prompt,
                       bool stream) {
  Request request{http::verb::post, "/v1/chat/completions", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::content_type, "application/json");
  request.body() = chatBody(model, prompt, stream);
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  request.prepare_payload();
  return request;
}

// A blocking exchange for the set-up steps (warm-up, reading the fake's record).
http::response<http::string_body> exchange(unsigned short port, Request request) {
  // Each call has a context and connection of its own, closed on return, so set-up traffic leaves
  // nothing behind in the load's loops. Network errors throw and end the command with status 1.
  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.expires_after(std::chrono::seconds(20));
  stream.connect(loopback(port));
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A streamed warm-up answer can be long, so the parser's default limit on body size is lifted.
  parser.body_limit(boost::none);
  http::read(stream, buffer, parser);
  return parser.release();
}

std::string getBody(unsigned short port, const std::string& target) {
  Request request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  auto response = exchange(port, std::move(request));
  // Throwing here stops a command before it measures against an error page.
  if (response.result_int() != 200) {
    throw std::runtime_error("GET " + target + " answered " +
                             std::to_string(response.result_int()));
  }
  return response.body();
}

struct SigningKeys {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string region;
};

// The request the gateway last sent to the fake, rebuilt and freshly signed so the
// driver can send the very same bytes itself.
Request replayOfLastUpstream(unsigned short fakePort, const SigningKeys& keys) {
  // The record describes the latest request that reached the fake, so call this directly after the
  // gateway exchange to be copied; any request in between would be replayed instead.
  auto record = json::parse(getBody(fakePort, "/_fake/last-request")).as_object();
  halvex::net::HttpRequest signable;
  signable.method = json::value_to<std::string>(record.at("method"));
  const auto target = json::value_to<std::string>(record.at("target"));
  signable.url = "http://127.0.0.1:" + std::to_string(fakePort) + target;
  signable.body = json::value_to<std::string>(record.at("body"));
  for (const auto& pair : record.at("headers").as_array()) {
    auto name = json::value_to<std::string>(pair.as_array().at(0));
    auto lower = name;
    // Lower-cased only for the comparison, since header names ignore case; the header is passed on
    // in its recorded spelling.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // These headers belong to the old signature or are derived again: signRequest computes host,
    // date and authorization anew, and prepare_payload below sets the length. Carrying the old
    // ones over would leave stale or doubled values beside the new ones.
    if (lower == "host" || lower == "authorization" || lower == "x-amz-date" ||
        lower == "x-amz-security-token" || lower == "content-length") {
      continue;
    }
    signable.headers.emplace_back(name, json::value_to<std::string>(pair.as_array().at(1)));
  }
  velkora::bedrock::AwsCredentials credentials;
  credentials.accessKeyId = keys.accessKeyId;
  credentials.secretAccessKey = keys.secretAccessKey;
  // Signs the method, URL, headers and body as they stand now. A later change to a signed part
  // would make the signature fail, so nothing but copying follows.
  velkora::bedrock::signRequest(signable, credentials, keys.region, "bedrock",
                                std::chrono::system_clock::now());

  Request request{http::string_to_verb(signable.method), target, 11};
  // The signer adds the Host header it signed; a second one would fail the signature.
  for (const auto& [name, value] : signable.headers) request.insert(name, value);
  // Covers a signer that put no Host among the headers; HTTP/1.1 requires one.
  if (request.count(http::field::host) == 0)
    request.set(http::field::host, "127.0.0.1:" + std::to_string(fakePort));
  request.body() = signable.body;
  request.prepare_payload();
  return request;
}

// ---------------------------------------------------------------- replay

// Sends the fake the request the gateway last sent it, freshly signed, and writes the
// raw answer body to --out; prints the request's target path. The load script gives
// these bytes to a static server that stands in for Bedrock.
int replayCommand(const Options& options) {
  const auto fakePort = static_cast<unsigned short>(options.number("fake"));
  const SigningKeys keys{options.text("access-key"), options.text("secret-key"),
                         options.text("region", "us-west-2")};
  Request request = replayOfLastUpstream(fakePort, keys);
  // Copied first, because target() is a view into the request and the request is moved away on the
  // next line.
  const std::string target(request.target());
  auto response = exchange(fakePort, std::move(request));
  if (response.result_int() != 200) {
    std::cerr << "gateway_load: the fake answered the replay with " << response.result_int() << ": "
              << response.body() << "\n";
    // Nothing has been written at this point, so an error answer never ends up in the output file
    // as if it were the wanted bytes.
    return 1;
  }
  // Binary mode, since the body must reach the file byte for byte.
  std::ofstream out(options.text("out"), std::ios::binary);
  out << response.body();
  if (!out) throw std::runtime_error("cannot write " + options.text("out"));
  std::printf("%s\n", target.c_str());
  return 0;
}

// ---------------------------------------------------------------- (1) latency

struct LatencyResult {
  std::vector<double> millis;
  std::size_t failures = 0;
  std::string firstFailure;
};

// The slot one client writes. No lock is needed: a client touches its own slot only, and
// runLatency reads the slots after the pool's threads are joined.
struct LatencyClient {
  std::vector<double> millis;
  std::size_t failures = 0;
  std::string firstFailure;
};

void noteFailure(LatencyClient& client, const std::string& what) {
  // Keeps the text of the first failure and merely counts the rest, so a server that is down does
  // not pile up messages.
  if (client.failures++ == 0) client.firstFailure = what;
}

// One closed-loop client on its own keep-alive connection: send, wait for the whole
// answer, record, repeat until `until`. A failed exchange reconnects.
asio::awaitable<void> latencyClient(const Target& target, Clock::time_point until,
                                    std::string expectInBody, LatencyClient& out) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  // The deadline is checked between exchanges. One that began just before `until` still runs to
  // its end and is recorded, so slow answers at the edge are not cut out of the samples.
  while (Clock::now() < until) {
    // An empty optional means "connect first". Connecting happens before the clock starts, so a
    // reconnect never shows up as latency.
    if (!stream) {
      stream.emplace(executor);
      auto [connectError] = co_await stream->async_connect(loopback(target.port), kTuple);
      if (connectError) {
        noteFailure(out, "connect: " + connectError.message());
        stream.reset();
        continue;
      }
      // Turns off Nagle's algorithm, which could otherwise hold back small writes and add waiting
      // that neither server caused.
      stream->socket().set_option(tcp::no_delay(true));
      // Bytes left from a broken connection must not be parsed as the start of the next answer.
      buffer.clear();
    }
    // A new message for each exchange, as the read would otherwise start from the previous
    // answer's headers and body.
    http::response<http::string_body> response;
    const auto start = Clock::now();
    auto [writeError, written] = co_await http::async_write(*stream, target.request, kTuple);
    if (!writeError) {
      auto [readError, read] = co_await http::async_read(*stream, buffer, response, kTuple);
      // Folding the read error into the write error leaves one check below for both halves of the
      // exchange.
      writeError = readError;
    }
    const auto stop = Clock::now();
    if (writeError) {
      noteFailure(out, "exchange: " + writeError.message());
      // After an error the position in the byte stream is unknown, so the connection is dropped
      // and the next turn opens another.
      stream.reset();
      continue;
    }
    // A fast wrong answer must not improve the figures: it is noted as a failure and gives no
    // sample. The response was read to its end, so the connection can stay.
    if (response.result_int() != 200 || response.body().find(expectInBody) == std::string::npos) {
      noteFailure(out, "status " + std::to_string(response.result_int()) + ": " +
                           response.body().substr(0, 200));
      continue;
    }
    out.millis.push_back(Millis(stop - start).count());
    // The server announced that it will close, so reconnect now instead of failing on the next
    // write.
    if (!response.keep_alive()) stream.reset();
  }
  if (stream) {
    // The peer may have closed already, which is no failure of the measurement.
    boost::system::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
}

// Runs one slice: `clients` closed loops against one target, all with the same deadline, and
// returns their samples merged. The pool must have no other work, because run() waits for
// everything on it.
LatencyResult runLatency(LoopPool& pool, const Target& target, std::size_t clients,
                         std::chrono::milliseconds duration, const std::string& expectInBody) {
  // Sized once and never resized, since the coroutines keep references to its elements.
  std::vector<LatencyClient> results(clients);
  const auto until = Clock::now() + duration;
  for (std::size_t i = 0; i < clients; ++i) {
    // Spawning only queues the coroutine. Nothing is sent before pool.run() starts the threads.
    asio::co_spawn(pool.at(i), latencyClient(target, until, expectInBody, results[i]),
                   asio::detached);
  }
  pool.run();
  LatencyResult total;
  for (auto& client : results) {
    total.millis.insert(total.millis.end(), client.millis.begin(), client.millis.end());
    // The text kept is that of the first failing client by index, not of the earliest failure in
    // time.
    if (client.failures && total.failures == 0) total.firstFailure = client.firstFailure;
    total.failures += client.failures;
  }
  return total;
}

int latencyCommand(const Options& options) {
  const auto gatewayPort = static_cast<unsigned short>(options.number("gateway"));
  const auto fakePort = static_cast<unsigned short>(options.number("fake"));
  const SigningKeys keys{options.text("access-key"), options.text("secret-key"),
                         options.text("region", "us-west-2")};
  const auto model = options.text("model", "anthropic.claude-3-haiku-20240307-v1:0");
  const auto clients = static_cast<std::size_t>(options.number("clients", 64));
  // The time per side is split over two rounds: --seconds 2 gives slices of 1000 ms, hence 2 s
  // direct and 2 s through the gateway.
  const std::chrono::milliseconds slice(options.number("seconds", 2) * 1000 / 2);
  LoopPool pool(static_cast<std::size_t>(options.number("threads", 8)));

  const std::string prompt = "Measure the added latency";
  Target viaGateway{gatewayPort, gatewayRequest(gatewayPort, model, prompt, false)};
  // Does two jobs: it proves the gateway answers before load is applied, and it makes the gateway
  // send the upstream request that is read back for the direct side. It must therefore stay ahead
  // of replayOfLastUpstream.
  auto first = exchange(gatewayPort, viaGateway.request);
  if (first.result_int() != 200) {
    std::cerr << "gateway_load: the gateway answered " << first.result_int() << ": " << first.body()
              << "\n";
    return 1;
  }
  Target direct{fakePort, replayOfLastUpstream(fakePort, keys)};
  const std::string expectGateway = "Echo: " + prompt;
  // Both sides must contain the same echoed text, so both are known to have done the whole
  // exchange.
  const std::string expectDirect = expectGateway;

  // Warm both paths (connection pools, allocator), then alternate two slices each
  // so drift of the machine touches both sides alike.
  runLatency(pool, direct, clients, std::chrono::milliseconds(300), expectDirect);
  // The results of both warm-up runs are dropped, failures included.
  runLatency(pool, viaGateway, clients, std::chrono::milliseconds(300), expectGateway);
  LatencyResult directTotal, gatewayTotal;
  for (int round = 0; round < 2; ++round) {
    auto d = runLatency(pool, direct, clients, slice, expectDirect);
    auto g = runLatency(pool, viaGateway, clients, slice, expectGateway);
    // Raw samples are pooled and the percentiles taken once at the end; averaging the percentiles
    // of two rounds would give a different figure.
    directTotal.millis.insert(directTotal.millis.end(), d.millis.begin(), d.millis.end());
    gatewayTotal.millis.insert(gatewayTotal.millis.end(), g.millis.begin(), g.millis.end());
    if (d.failures && directTotal.failures == 0) directTotal.firstFailure = d.firstFailure;
    if (g.failures && gatewayTotal.failures == 0) gatewayTotal.firstFailure = g.firstFailure;
    directTotal.failures += d.failures;
    gatewayTotal.failures += g.failures;
  }

  // Two rounds of one slice each, the time over which the answers per second are computed.
  const double seconds = 2.0 * std::chrono::duration<double>(slice).count();
  const double d50 = percentile(directTotal.millis, 0.50),
               d99 = percentile(directTotal.millis, 0.99);
  const double g50 = percentile(gatewayTotal.millis, 0.50),
               g99 = percentile(gatewayTotal.millis, 0.99);
  std::printf("(1) whole chat answer, %zu concurrent clients, keep-alive, fake answers at once\n",
              clients);
  std::printf("  direct to fake:   %8zu answers (%.0f/s)  p50 %.3f ms  p99 %.3f ms\n",
              directTotal.millis.size(), static_cast<double>(directTotal.millis.size()) / seconds,
              d50, d99);
  std::printf("  through gateway:  %8zu answers (%.0f/s)  p50 %.3f ms  p99 %.3f ms\n",
              gatewayTotal.millis.size(), static_cast<double>(gatewayTotal.millis.size()) / seconds,
              g50, g99);
  std::printf("  gateway/direct latency ratio: p50 %.2fx  p99 %.2fx\n", g50 / d50, g99 / d99);
  // The difference of two percentiles, not the percentile of paired differences, as single
  // requests have no partner on the other side. With p50 at 0.20 ms direct and 0.45 ms through the
  // gateway, 0.25 ms is added, shown as 0.83x of the target.
  printAtMost("added latency p50", g50 - d50, 0.3, "ms");
  printAtMost("added latency p99", g99 - d99, 2.0, "ms");
  // The floor under the figures above: one client, so nothing queues anywhere.
  auto alone = runLatency(pool, direct, 1, slice / 2, expectDirect);
  // Half a slice per side, 500 ms with the default options. These samples stay out of the totals
  // above.
  auto aloneGateway = runLatency(pool, viaGateway, 1, slice / 2, expectGateway);
  std::printf(
      "  one client alone (no target): direct p50 %.3f ms, gateway p50 %.3f ms, added %.3f ms\n",
      percentile(alone.millis, 0.5), percentile(aloneGateway.millis, 0.5),
      percentile(aloneGateway.millis, 0.5) - percentile(alone.millis, 0.5));
  // Failures in the single-client runs count towards the exit status as well.
  directTotal.failures += alone.failures;
  gatewayTotal.failures += aloneGateway.failures;
  if (directTotal.failures || gatewayTotal.failures) {
    std::printf("  FAILED exchanges: direct %zu (%s), gateway %zu (%s)\n", directTotal.failures,
                directTotal.firstFailure.c_str(), gatewayTotal.failures,
                gatewayTotal.firstFailure.c_str());
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- (3) streams

// What a complete streamed answer must be: "data: " + compact JSON + "\n\n" per
// chunk (role, one per piece, final), then "data: [DONE]\n\n" and the end. Member
// order inside a chunk is free, so each chunk is compared as a JSON value and its
// text must be compact (re-serialising it gives the same bytes).
class StreamChecker {
 public:
  StreamChecker(std::string model, std::vector<std::string> pieces)
      : model_(std::move(model)), pieces_(std::move(pieces)) {}

  // The problem with `body`, or none when it is exactly right. `id` receives the
  // chunk id, to check ids differ between answers.
  std::optional<std::string> check(const std::string& body, std::string& id) const {
    std::size_t at = 0;
    std::vector<std::string> events;
    while (at < body.size()) {
      // A blank line can only be an event boundary: compact JSON writes a line break inside a
      // string as an escape, never as a raw byte.
      auto end = body.find("\n\n", at);
      if (end == std::string::npos)
        return "an event without its blank line at byte " + std::to_string(at);
      events.push_back(body.substr(at, end - at));
      at = end + 2;
    }
    // The three extra events are the role chunk, the final chunk and [DONE]. With 2 pieces there
    // are 5: event 0 is the role, 1 and 2 are pieces, 3 is final and 4 is [DONE].
    if (events.size() != pieces_.size() + 3) {
      return "expected " + std::to_string(pieces_.size() + 3) + " events, got " +
             std::to_string(events.size());
    }
    if (events.back() != "data: [DONE]") return "the last event is not data: [DONE]";
    std::optional<json::value> created;
    // Stops before the last event, which is not JSON and was compared above.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      const auto& event = events[i];
      if (event.rfind("data: ", 0) != 0) return "event " + std::to_string(i) + " lacks \"data: \"";
      const auto text = event.substr(6);
      boost::system::error_code error;
      auto value = json::parse(text, error);
      if (error || !value.is_object())
        return "event " + std::to_string(i) + " is not a JSON object";
      // Parsing keeps the members in their order of arrival, so serialising gives the same text
      // unless the original had extra blanks or a different spelling of an escape or number.
      if (json::serialize(value) != text)
        return "event " + std::to_string(i) + " is not compact JSON";
      auto& chunk = value.as_object();
      // The id and creation time are not known in advance. They are taken from the first chunk,
      // and every later chunk must repeat them.
      if (i == 0) {
        if (!chunk.contains("id") || !chunk.at("id").is_string()) return "the role chunk has no id";
        id = json::value_to<std::string>(chunk.at("id"));
        if (id.rfind("chatcmpl-", 0) != 0) return "the id does not start with chatcmpl-";
        if (!chunk.contains("created") || !chunk.at("created").is_number()) return "no created";
        created = chunk.at("created");
      }
      json::object choice{{"index", 0}};
      if (i == 0) {
        choice["delta"] = json::object{{"role", "assistant"}};
      } else if (i <= pieces_.size()) {
        // Event i carries piece i - 1, because event 0 is the role chunk.
        choice["delta"] = json::object{{"content", pieces_[i - 1]}};
      } else {
        // The last chunk has an empty delta and is the only one with a finish_reason. Such a
        // member on an earlier chunk, even as null, makes the comparison below fail.
        choice["delta"] = json::object{};
        choice["finish_reason"] = "stop";
      }
      json::object expected{{"id", id},
                            {"object", "chat.completion.chunk"},
                            {"created", *created},
                            {"model", model_},
                            {"choices", json::array{choice}}};
      // Object equality ignores member order but not extra or absent members, so an added field
      // counts as a difference.
      if (chunk != expected) {
        return "event " + std::to_string(i) + " differs: " + text.substr(0, 300);
      }
    }
    return std::nullopt;
  }

 private:
  std::string model_;
  std::vector<std::string> pieces_;
};

struct StreamShared {
  // Atomic because streams on several loops change it while the sampler and the probes read it
  // from threads of their own.
  std::atomic<long> open{0};  // first body byte seen, end not yet
  std::atomic<long> finished{0};
};

struct StreamOutcome {
  // Stays NaN until a body byte arrives, so callers can tell "never answered" from a very short
  // time.
  double ttfbMillis = std::nan("");
  std::string body;
  std::string failure;
};

// Runs one streamed answer on a connection of its own, from the delayed start to the last byte.
// Every outcome, good or bad, is left in `out`. The references must stay valid until the coroutine
// ends.
asio::awaitable<void> oneStream(const Target& target, Clock::time_point startAt,
                                StreamShared& shared, StreamOutcome& out) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer wait(executor, startAt);
  // A start time already past completes at once, which is how the probes begin without a delay.
  co_await wait.async_wait(kTuple);
  beast::tcp_stream stream(executor);
  auto [connectError] = co_await stream.async_connect(loopback(target.port), kTuple);
  if (connectError) {
    out.failure = "connect: " + connectError.message();
    co_return;
  }
  stream.socket().set_option(tcp::no_delay(true));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  // Started after the connection is up, so the first-byte time covers the request and the server's
  // work but not the TCP handshake.
  const auto start = Clock::now();
  auto [writeError, written] = co_await http::async_write(stream, target.request, kTuple);
  if (writeError) {
    out.failure = "write: " + writeError.message();
    co_return;
  }
  bool first = true;
  boost::system::error_code readError;
  while (!parser.is_done()) {
    // Reads in partial steps, because a whole-message read would return only at the end and hide
    // when the first body byte came.
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, kTuple);
    if (error) {
      readError = error;
      break;
    }
    // Response headers alone do not count. A server may send them early, so the clock stops when
    // decoded body bytes are present.
    if (first && parser.is_header_done() && !parser.get().body().empty()) {
      first = false;
      out.ttfbMillis = Millis(Clock::now() - start).count();
      shared.open.fetch_add(1);
    }
  }
  // Only a stream that raised the count lowers it again, on a read error too; otherwise one that
  // broke before its first byte would push the count below the truth.
  if (!first) shared.open.fetch_sub(1);
  shared.finished.fetch_add(1);
  if (readError) {
    out.failure = "read: " + readError.message();
    co_return;
  }
  if (parser.get().result_int() != 200) {
    out.failure = "status " + std::to_string(parser.get().result_int());
    co_return;
  }
  // Filled in only for a complete answer with status 200, so a body here is always ready for the
  // checker.
  out.body = std::move(parser.get().body());
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

struct StreamRun {
  std::vector<StreamOutcome> outcomes;
  // None when the process could not be read; the report then leaves the memory part out.
  std::optional<long> rssBeforeKiB;
  std::optional<long> rssAllOpenKiB;  // the largest sample while every stream was open
  // The fallback for a run in which the streams never overlapped completely: the highest count
  // seen by the sampler, paired with the memory at that count.
  long mostOpen = 0;
  std::optional<long> rssMostOpenKiB;
  std::optional<long> rssAfterKiB;
};

// First-byte times of single short streams sent while the long ones are open,
// alternating gateway and direct so both meet the same load on the fake and the
// machine; each on a fresh connection, connected before timing starts.
struct ProbeRun {
  std::vector<double> directMillis, gatewayMillis;
  std::size_t failures = 0;
  std::string firstFailure;
};

asio::awaitable<void> probeWhileOpen(const Target& direct, const Target& viaGateway,
                                     const StreamShared& background, long allOpen,
                                     std::size_t pairs, Clock::time_point giveUpAt, ProbeRun& out) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  // Probing before the full load is up would measure a lighter machine. The time limit ends the
  // wait when some stream fails and the full count is never reached.
  while (background.open.load() < allOpen && Clock::now() < giveUpAt) {
    pause.expires_after(std::chrono::milliseconds(2));
    co_await pause.async_wait(kTuple);
  }
  // The count falls as soon as one long stream ends, so no new pair is begun under a smaller load.
  for (std::size_t i = 0; i < pairs && background.open.load() == allOpen; ++i) {
    for (int side = 0; side < 2; ++side) {
      const bool gatewayFirst = (i % 2) == 0;
      // Pair 0 goes gateway then direct, pair 1 direct then gateway, and so on. Neither side
      // always runs second and profits from what the first one warmed.
      const bool throughGateway = (side == 0) == gatewayFirst;
      // A counter of its own, because counting probes as background streams would break the
      // comparison with allOpen.
      StreamShared own;
      StreamOutcome outcome;
      co_await oneStream(throughGateway ? viaGateway : direct, Clock::now(), own, outcome);
      if (!outcome.failure.empty() || std::isnan(outcome.ttfbMillis)) {
        if (out.failures++ == 0) out.firstFailure = outcome.failure;
        continue;
      }
      (throughGateway ? out.gatewayMillis : out.directMillis).push_back(outcome.ttfbMillis);
    }
  }
}

// Opens `count` streams spread over `ramp`, samples the memory of process `watch` alongside, and
// runs `during` at the same time. It returns when all of them are finished and both helper threads
// are joined, so `run` can then be read without a lock.
StreamRun runStreams(LoopPool& pool, const Target& target, std::size_t count,
                     std::chrono::milliseconds ramp, pid_t watch,
                     std::function<asio::awaitable<void>(const StreamShared&)> during) {
  StreamRun run;
  run.outcomes.resize(count);
  StreamShared shared;
  run.rssBeforeKiB = residentKiB(watch);
  // The short lead leaves time to queue the streams before the first one is due.
  const auto begin = Clock::now() + std::chrono::milliseconds(20);
  for (std::size_t i = 0; i < count; ++i) {
    // Whole milliseconds, evenly spread: with 1000 streams over 1000 ms, stream 250 starts 250 ms
    // after `begin`. Multiplying before dividing keeps the integer division from rounding every
    // offset to 0 or to a coarse step.
    auto startAt = begin + ramp * static_cast<long>(i) / static_cast<long>(count);
    asio::co_spawn(pool.at(i), oneStream(target, startAt, shared, run.outcomes[i]), asio::detached);
  }
  std::atomic<bool> stop{false};
  std::thread sampler([&] {
    while (!stop.load()) {
      const long open = shared.open.load();
      auto rss = residentKiB(watch);
      if (rss && open == static_cast<long>(count)) {
        // Keeps the peak, as memory may still grow after the last stream has opened.
        run.rssAllOpenKiB = std::max(run.rssAllOpenKiB.value_or(0), *rss);
      }
      // With >=, a later sample at the same count replaces the earlier one, so the figure reflects
      // streams that have been open for a while.
      if (rss && open >= run.mostOpen) {
        run.mostOpen = open;
        run.rssMostOpenKiB = *rss;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // The probes get a loop of their own, so the long streams' reading never delays them.
  asio::io_context probeContext;
  asio::co_spawn(probeContext, during(shared), asio::detached);
  std::thread prober([&] { probeContext.run(); });
  // The order of the next lines matters. The streams end first, which drops the open count and
  // lets the probes finish; the sampler is stopped last, so it watches the whole run.
  pool.run();
  prober.join();
  stop = true;
  sampler.join();
  run.rssAfterKiB = residentKiB(watch);
  return run;
}

int streamsCommand(const Options& options) {
  const auto gatewayPort = static_cast<unsigned short>(options.number("gateway"));
  const auto fakePort = static_cast<unsigned short>(options.number("fake"));
  const SigningKeys keys{options.text("access-key"), options.text("secret-key"),
                         options.text("region", "us-west-2")};
  const auto model = options.text("model", "anthropic.claude-3-haiku-20240307-v1:0");
  const auto count = static_cast<std::size_t>(options.number("streams", 1000));
  const auto pieces = options.number("pieces", 200);
  const auto pieceMillis = options.number("piece-ms", 25);
  const std::chrono::milliseconds ramp(options.number("ramp-ms", 1000));
  const auto probePairs = static_cast<std::size_t>(options.number("probes", 200));
  const auto pid = static_cast<pid_t>(options.number("pid"));
  LoopPool pool(static_cast<std::size_t>(options.number("threads", 8)));

  // The prompt carries the pace to the fake: with the defaults it reads "@slow 200 25". The
  // expected pieces "tok0 ", "tok1 " and so on must match what the fake sends for it.
  const std::string prompt = "@slow " + std::to_string(pieces) + " " + std::to_string(pieceMillis);
  std::vector<std::string> expectedPieces;
  for (long i = 0; i < pieces; ++i) expectedPieces.push_back("tok" + std::to_string(i) + " ");
  StreamChecker checker(model, expectedPieces);

  Target longStream{gatewayPort, gatewayRequest(gatewayPort, model, prompt, true)};
  // One stream runs alone and is checked in full first, so a wrong format is reported before the
  // load starts. It also warms the gateway before the memory baseline is read.
  auto first = exchange(gatewayPort, longStream.request);
  std::string firstId;
  if (first.result_int() != 200) {
    std::cerr << "gateway_load: the gateway answered " << first.result_int() << "\n";
    return 1;
  }
  if (auto problem = checker.check(first.body(), firstId)) {
    std::cerr << "gateway_load: the warm-up stream is wrong: " << *problem << "\n";
    return 1;
  }
  // The probe: a two-piece stream, its signed upstream twin for the direct side.
  Target probeGateway{gatewayPort, gatewayRequest(gatewayPort, model, "@pieces 2", true)};
  // Has to be the gateway's last request before the record is read below, or the direct side would
  // replay the long stream instead of the probe.
  if (exchange(gatewayPort, probeGateway.request).result_int() != 200) {
    std::cerr << "gateway_load: the probe stream failed\n";
    return 1;
  }
  Target probeDirect{fakePort, replayOfLastUpstream(fakePort, keys)};

  ProbeRun probes;
  // With the defaults 1000 + 200 * 25 = 6000 ms, by which time the streams should all have been
  // open if they ever are.
  const auto giveUpAt = Clock::now() + ramp + std::chrono::milliseconds(pieces * pieceMillis);
  // The captured references point at locals of this function, which is valid because runStreams
  // returns only after the probes have ended.
  auto run = runStreams(pool, longStream, count, ramp, pid, [&](const StreamShared& shared) {
    return probeWhileOpen(probeDirect, probeGateway, shared, static_cast<long>(count), probePairs,
                          giveUpAt, probes);
  });

  std::vector<double> longTtfb;
  std::size_t failures = 0, exact = 0;
  std::string firstProblem;
  std::set<std::string> ids;
  for (const auto& outcome : run.outcomes) {
    if (!outcome.failure.empty() || std::isnan(outcome.ttfbMillis)) {
      // Transport failures are counted apart from wrong bytes. Both keep a stream from counting as
      // exact.
      if (failures++ == 0) firstProblem = outcome.failure;
      continue;
    }
    longTtfb.push_back(outcome.ttfbMillis);
    std::string id;
    auto problem = checker.check(outcome.body, id);
    if (problem) {
      if (firstProblem.empty()) firstProblem = "wrong bytes: " + *problem;
      continue;
    }
    // insert reports false for an id already in the set. The second answer with that id is then
    // not counted, even though its bytes are right by themselves.
    if (!ids.insert(id).second) {
      if (firstProblem.empty()) firstProblem = "two answers share the id " + id;
      continue;
    }
    ++exact;
  }

  std::printf(
      "(3) %zu concurrent streams of %ld pieces (%ld ms apart) through the gateway, "
      "started over %ld ms\n",
      count, pieces, pieceMillis, static_cast<long>(ramp.count()));
  std::printf("  byte-exact: %zu of %zu  (failed: %zu)%s%s\n", exact, count, failures,
              firstProblem.empty() ? "" : "  first: ", firstProblem.c_str());
  printAtLeast("byte-exact streams", static_cast<double>(exact), static_cast<double>(count), "");
  std::printf("  first body byte of the long streams (no target): p50 %.3f ms  p99 %.3f ms\n",
              percentile(longTtfb, 0.50), percentile(longTtfb, 0.99));
  if (run.rssBeforeKiB) {
    std::optional<long> open = run.rssAllOpenKiB;
    long openCount = static_cast<long>(count);
    if (!open) {
      // Without a moment when all streams were open, the best partial sample is used and divided
      // by its own count, so the figure per stream stays comparable.
      open = run.rssMostOpenKiB;
      openCount = run.mostOpen;
      std::printf("  note: never all %zu open at once; at most %ld\n", count, openCount);
    }
    if (open && openCount > 0) {
      // Growth over the baseline, shared out: 10000 KiB before and 42000 KiB with 1000 streams
      // open give 32 KiB each, 0.50x of the target.
      const double perStream =
          static_cast<double>(*open - *run.rssBeforeKiB) / static_cast<double>(openCount);
      std::printf("  gateway RSS: before %ld KiB, %ld streams open %ld KiB, after %ld KiB\n",
                  *run.rssBeforeKiB, openCount, *open, run.rssAfterKiB.value_or(-1));
      printAtMost("gateway resident memory per open stream", perStream, 64.0, "KiB");
    }
  }
  const double d50 = percentile(probes.directMillis, 0.50);
  const double g50 = percentile(probes.gatewayMillis, 0.50);
  std::printf(
      "  while all were open: %zu probe streams direct, %zu through the gateway, "
      "alternating (failed %zu%s%s)\n",
      probes.directMillis.size(), probes.gatewayMillis.size(), probes.failures,
      probes.failures ? ": " : "", probes.firstFailure.c_str());
  std::printf("  first body byte, direct:   p50 %.3f ms  p99 %.3f ms\n", d50,
              percentile(probes.directMillis, 0.99));
  std::printf("  first body byte, gateway:  p50 %.3f ms  p99 %.3f ms  (ratio p50 %.2fx)\n", g50,
              percentile(probes.gatewayMillis, 0.99), g50 / d50);
  printAtMost("time to first byte added p50", g50 - d50, 0.5, "ms");
  // Without at least one good probe on both sides there is nothing to compare, so the run counts
  // as failed, as it does for any inexact stream or failed probe. Missed targets alone still give
  // status 0.
  const bool probed = !probes.directMillis.empty() && !probes.gatewayMillis.empty();
  return (exact == count && probed && probes.failures == 0) ? 0 : 1;
}

// ---------------------------------------------------------------- (4) start-up

int freePortCommand() {
  // Binding to port 0 lets the kernel choose an unused port. The acceptor closes on return, which
  // frees the port for the server that the caller starts next.
  asio::io_context context;
  tcp::acceptor acceptor(context, loopback(0));
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  return 0;
}

// One GET /v1/models with plain blocking sockets (no event loop to start); true on
// a 200. Refused connections (not listening yet) answer false at once.
bool modelsAnswered(unsigned short port) {
  // Close-on-exec keeps this descriptor out of any program spawned later.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request =
        "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      // The wait for an answer is limited to 5 s, so a server that accepts but stays silent yields
      // false.
      pollfd ready{fd, POLLIN, 0};
      char head[16] = {};
      // "HTTP/1.1 200" is exactly 12 characters, and MSG_WAITALL gathers them even when they
      // arrive in pieces. The rest of the answer is left unread.
      if (::poll(&ready, 1, 5000) == 1 && ::recv(fd, head, 12, MSG_WAITALL) == 12) {
        ok = std::strncmp(head, "HTTP/1.1 200", 12) == 0;
      }
    }
  }
  ::close(fd);
  return ok;
}

// Starts the program `runs` times, one after another, and measures each start up to the first
// served request and then the memory at rest. The program must serve on --port and end with status
// 0 on SIGTERM.
int startupCommand(const Options& options) {
  const auto port = static_cast<unsigned short>(options.number("port"));
  const auto runs = options.number("runs", 5);
  const std::chrono::milliseconds settle(options.number("settle-ms", 300));
  // A server made of several processes (nginx) counts its workers' memory as well.
  const bool withChildren = options.number("children", 0) != 0;
  const std::string label = options.text("label", "the gateway");
  if (options.rest.empty()) throw std::invalid_argument("give the program after --");

  std::vector<char*> argv;
  // The pointers refer to strings owned by options.rest, which stays unchanged for the whole
  // function. posix_spawn takes a list of char* ended by a null pointer.
  for (const auto& word : options.rest) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  std::vector<double> startMillis, idleKiB;
  long uncleanStops = 0;
  std::string lastUnclean;
  for (long run = 0; run < runs; ++run) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The program's own output must not mix with the figures, which a script may read from stdout.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    // Taken before the spawn, so creating the process and loading the program count as start-up.
    const auto begin = Clock::now();
    // posix_spawn returns the error number itself instead of setting errno, and it does not search
    // PATH, so the program must be given as a path.
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::cerr << "gateway_load: cannot start " << argv[0] << ": " << std::strerror(spawned)
                << "\n";
      return 1;
    }
    bool served = false;
    while (Clock::now() - begin < std::chrono::seconds(10)) {
      if (modelsAnswered(port)) {
        served = true;
        break;
      }
      int status = 0;
      // Notices a program that has already exited, so the loop need not run to its 10 s limit. The
      // call reaps the child too, so nothing is left to stop.
      if (::waitpid(child, &status, WNOHANG) == child) {
        std::cerr << "gateway_load: " << label << " ended before serving\n";
        return 1;
      }
      // A short pause between tries; it also limits how finely the start-up time is resolved.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read before the settling pause, which must not count as start-up time.
    const auto servedAt = Clock::now();
    if (served) {
      startMillis.push_back(Millis(servedAt - begin).count());
      // Gives the process time to finish its start-up work, so the memory read next is that of an
      // idle server.
      std::this_thread::sleep_for(settle);
      if (auto rss = residentKiB(child, withChildren)) idleKiB.push_back(static_cast<double>(*rss));
    }
    ::kill(child, SIGTERM);
    // The blocking wait lets the old process vanish completely before the next run, which needs
    // the same port.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been stopped and reaped, so this early return leaves no
    // process running.
    if (!served) {
      std::cerr << "gateway_load: " << label << " served nothing within 10 s\n";
      return 1;
    }
    // Dying from SIGTERM itself is unclean too: the program has to catch the signal and exit with
    // 0.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++uncleanStops;
      lastUnclean = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                        : "status " + std::to_string(WEXITSTATUS(status));
    }
  }
  if (options.number("figures", 0) != 0) {
    // One line for a script to read: median start-up in ms, median idle resident KiB.
    std::printf("%.3f %.0f %ld\n", percentile(startMillis, 0.5), percentile(idleKiB, 0.5),
                uncleanStops);
    // The line of figures is printed in either case; the status alone tells the script about
    // unclean stops.
    return uncleanStops > 0 ? 1 : 0;
  }
  std::printf("(4) start-up and idle memory, %ld starts\n", runs);
  // p = 1.0 gives the rank of the last sample, hence the worst start.
  std::printf("  start to first served GET /v1/models: median %.3f ms, worst %.3f ms\n",
              percentile(startMillis, 0.5), percentile(startMillis, 1.0));
  printAtMost("start-up to first served request (median)", percentile(startMillis, 0.5), 100.0,
              "ms");
  // Samples are in KiB and the target in MiB: 15360 KiB becomes 15 MiB, 0.75x of the target.
  printAtMost("resident memory at idle (median)", percentile(idleKiB, 0.5) / 1024.0, 20.0, "MiB");
  if (uncleanStops > 0) {
    std::printf("  FAILED: %ld of %ld starts did not end with status 0 on SIGTERM (%s)\n",
                uncleanStops, runs, lastUnclean.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Ignoring SIGPIPE turns a write to a closed connection into an error the clients can record,
// where the default action would end the whole driver.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    std::cerr << "usage: gateway_load free-port | latency ... | streams ... | replay ... | startup "
                 "... -- PROGRAM\n";
    return 2;
  }
  const std::string command = argv[1];
  try {
    auto options = parseOptions(argc, argv, 2);
    // Stays 2, the usage status, when no command matches below.
    int status = 2;
    if (command == "free-port")
      status = freePortCommand();
    else if (command == "latency")
      status = latencyCommand(options);
    else if (command == "streams")
      status = streamsCommand(options);
    else if (command == "startup")
      status = startupCommand(options);
    else if (command == "replay")
      status = replayCommand(options);
    else
      std::cerr << "gateway_load: unknown command " << command << "\n";
    std::fflush(stdout);
    return status;
  } catch (const std::invalid_argument& error) {
    // This handler must come before the general one: std::invalid_argument derives from
    // std::exception, and only usage errors are to give status 2.
    std::cerr << "gateway_load: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "gateway_load: " << error.what() << "\n";
    return 1;
  }
}
