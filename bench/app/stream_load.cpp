// stream_load: N concurrent streamed chat answers of P pieces each through a gateway on
// 127.0.0.1, all started together; prints "<seconds> <pieces received> <bytes> <streams
// complete>" on one line. A stream is complete when it carried every piece of the fake
// Bedrock's "@pieces P" answer and ended with "data: [DONE]".
//
// usage: stream_load --port PORT [--streams 100] [--pieces 1000] [--model ID]
// Exit status 0 when every stream was complete, 1 otherwise, 2 on a usage error.
#include <atomic>
#include <barrier>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The defaults are also what a failed stream reports: no pieces, no bytes, not complete.
struct Result {
  std::size_t pieces = 0;
  std::size_t bytes = 0;
  bool complete = false;
};

// Counts matches that do not overlap, since each search resumes after the whole match: "aaaa"
// holds "aa" twice. The word must not be empty, or the search would never move on.
std::size_t count(const std::string& text, const std::string& word) {
  std::size_t found = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size()))
    ++found;
  return found;
}

// Runs one blocking exchange on the calling thread with its own io_context and socket, so
// concurrent calls share nothing. Exceptions end here because one that left a thread's function
// would terminate the whole program.
Result stream(unsigned short port, const std::string& body, std::size_t pieces) {
  Result result;
  try {
    asio::io_context context;
    asio::ip::tcp::socket socket(context);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> request(http::verb::post, "/v1/chat/completions", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/json");
    request.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is set.
    request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Must be set before the read. A longer body makes the read throw, and the stream then counts
    // as incomplete.
    parser.body_limit(64 * 1024 * 1024);
    // Returns once the whole response is in, with any chunked framing removed, so a word split
    // between two chunks is still found below.
    http::read(socket, buffer, parser);
    const std::string& text = parser.get().body();
    result.bytes = text.size();
    // Each match stands for one piece, so the check below relies on "tok" occurring nowhere else
    // in the body.
    result.pieces = count(text, "tok");
    result.complete = parser.get().result() == http::status::ok && result.pieces == pieces &&
                      text.find("data: [DONE]") != std::string::npos;
  } catch (const std::exception& error) {
    std::cerr << "stream_load: " << error.what() << "\n";
  }
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{
      {"streams", "100"}, {"pieces", "1000"}, {"model", "anthropic.claude-3-haiku-20240307-v1:0"}};
  // Takes arguments in name and value pairs and stops at the first name without "--". A last name
  // with no value is ignored, and a repeated option keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0) break;
    options[name.substr(2)] = argv[i + 1];
  }
  if (!options.count("port")) {
    std::cerr << "usage: stream_load --port PORT [--streams 100] [--pieces 1000] [--model ID]\n";
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::stoi(options["port"]));
  const auto streams = static_cast<std::size_t>(std::stoul(options["streams"]));
  const auto pieces = static_cast<std::size_t>(std::stoul(options["pieces"]));
  // The model ID goes in unescaped, so it must hold no quotes or backslashes.
  const std::string body = R"({"model":")" + options["model"] +
                           R"(","stream":true,"messages":[{"role":"user","content":"@pieces )" +
                           std::to_string(pieces) + R"("}]})";

  // Sized before the threads start and never resized, so each thread writes its own element
  // without a lock.
  std::vector<Result> results(streams);
  // The extra place is for the main thread: 100 streams make a barrier of 101, and no stream
  // connects before the last thread exists.
  std::barrier start(static_cast<std::ptrdiff_t>(streams + 1));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < streams; ++i) {
    // The index is copied because the loop goes on changing it. The rest can be references, as
    // main joins the threads before those variables go away.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = stream(port, body, pieces);
    });
  }
  start.arrive_and_wait();
  // Read after the barrier opens, so creating the threads is not timed.
  const auto begun = std::chrono::steady_clock::now();
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();

  std::size_t received = 0, bytes = 0, complete = 0;
  for (const auto& result : results) {
    received += result.pieces;
    bytes += result.bytes;
    complete += result.complete ? 1 : 0;
  }
  std::cout << seconds << " " << received << " " << bytes << " " << complete << "\n";
  return complete == streams ? 0 : 1;
}
