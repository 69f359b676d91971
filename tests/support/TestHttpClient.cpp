/*
 * Turns asynchronous Beast operations into blocking calls by running a private event loop until
 * each one ends. A response starts with readHead(), which installs a new parser, and readChunk()
 * then feeds that parser until the body is over. Bytes read past one response stay in buffer_ for
 * the next, so the buffer outlives the parsers. Chunked bodies go through a callback that keeps
 * the chunk boundaries; other bodies collect in the parser.
 */
#include "tests/support/TestHttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <stdexcept>

namespace velkora::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

// The lookup ignores case and takes the first of repeated fields. A missing header and an empty
// one both give an empty string.
std::string HttpReply::header(std::string_view name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : std::string(found->value());
}

TestHttpClient::TestHttpClient(unsigned short port, std::chrono::milliseconds safetyLimit)
    : port_(port), safetyLimit_(safetyLimit), stream_(io_) {
  stream_.socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream_.socket().set_option(tcp::no_delay(true));
  resetParser();
}

void TestHttpClient::resetParser() {
  // A parser handles a single message, so each response needs a new one, along with empty chunk
  // state.
  parser_.emplace();
  // Streams and large bodies alike: the client takes whatever the server sends.
  parser_->body_limit(boost::none);
  completeChunks_.clear();
  currentChunk_.clear();
  // The parser keeps a reference to the callback, which therefore lives in this object.
  onChunkBody_ = [this](std::uint64_t remain, std::string_view body, beast::error_code&) {
    // `remain` counts what is left of the chunk including `body`. A chunk of 10 bytes arriving as
    // 4 and 6 gives (10, 4), which leaves it open, then (6, 6), which completes it.
    currentChunk_.append(body);
    if (body.size() == remain) {
      completeChunks_.push_back(std::move(currentChunk_));
      currentChunk_.clear();
    }
    // Reports the whole piece as consumed. The parser's own body stays empty for chunked
    // responses, so read() joins the chunks itself.
    return body.size();
  };
  parser_->on_chunk_body(onChunkBody_);
}

template <class Operation>
void TestHttpClient::runWithLimit(Operation operation) {
  beast::error_code result;
  bool finished = false;
  // The limit is set anew for each operation, so a response read in many chunks may take longer in
  // total.
  stream_.expires_after(safetyLimit_);
  operation([&](beast::error_code ec, std::size_t) {
    result = ec;
    finished = true;
  });
  // A loop that has run out of work counts as stopped; without the restart, run() would return at
  // once with the operation unfinished.
  io_.restart();
  io_.run();
  if (!finished) throw std::runtime_error("test HTTP client: operation did not complete");
  // When the limit expires, tcp_stream closes the socket, so the client cannot be used after this.
  if (result == beast::error::timeout)
    throw std::runtime_error("test HTTP client: no answer within the safety limit");
  if (result) throw beast::system_error(result);
}

void TestHttpClient::sendRaw(std::string_view bytes) {
  runWithLimit([&](auto handler) { asio::async_write(stream_, asio::buffer(bytes), handler); });
}

void TestHttpClient::send(bhttp::verb method, std::string_view target, std::string body,
                          const Headers& headers) {
  bhttp::request<bhttp::string_body> request(method, target, 11);
  request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
  bool hasContentType = false;
  for (const auto& [name, value] : headers) {
    // insert() adds without replacing, so a name listed twice is sent twice.
    request.insert(name, value);
    if (beast::iequals(name, "Content-Type")) hasContentType = true;
  }
  if (!body.empty() && !hasContentType) request.set(bhttp::field::content_type, "application/json");
  // Decided before `body` is moved away. A POST with an empty body still sends Content-Length: 0,
  // while an empty GET sends no length.
  const bool withBody = !body.empty() || method == bhttp::verb::post;
  request.body() = std::move(body);
  if (withBody) request.prepare_payload();
  runWithLimit([&](auto handler) { bhttp::async_write(stream_, request, handler); });
}

HttpReply TestHttpClient::readHead() {
  resetParser();
  runWithLimit(
      [&](auto handler) { bhttp::async_read_header(stream_, buffer_, *parser_, handler); });
  HttpReply reply;
  reply.status = parser_->get().result_int();
  reply.headers = parser_->get().base();
  reply.chunked = parser_->chunked();
  return reply;
}

std::optional<std::string> TestHttpClient::readChunk() {
  if (!parser_) return std::nullopt;
  if (!parser_->chunked()) {
    if (parser_->is_done()) return std::nullopt;
    // Reads to the end of the message, so the first call returns the whole body and the next finds
    // the parser done.
    runWithLimit([&](auto handler) { bhttp::async_read(stream_, buffer_, *parser_, handler); });
    return std::move(parser_->get().body());
  }
  // One read may complete several chunks or none. The end is tested only when the queue is empty,
  // so chunks that arrived together with the end are still handed out.
  while (completeChunks_.empty()) {
    if (parser_->is_done()) return std::nullopt;
    runWithLimit(
        [&](auto handler) { bhttp::async_read_some(stream_, buffer_, *parser_, handler); });
  }
  std::string chunk = std::move(completeChunks_.front());
  completeChunks_.erase(completeChunks_.begin());
  return chunk;
}

HttpReply TestHttpClient::read() {
  HttpReply reply = readHead();
  if (reply.chunked) {
    while (auto chunk = readChunk()) {
      reply.body += *chunk;
      reply.chunks.push_back(std::move(*chunk));
    }
  } else if (auto rest = readChunk()) {
    reply.body = std::move(*rest);
  }
  return reply;
}

HttpReply TestHttpClient::request(bhttp::verb method, std::string_view target, std::string body,
                                  const Headers& headers) {
  send(method, target, std::move(body), headers);
  return read();
}

bool TestHttpClient::serverClosed() {
  char byte;
  beast::error_code result;
  bool finished = false;
  stream_.expires_after(safetyLimit_);
  // A byte that does arrive is consumed and gives false, as does the time limit; an end of stream
  // or a reset gives true.
  stream_.async_read_some(asio::buffer(&byte, 1), [&](beast::error_code ec, std::size_t) {
    result = ec;
    finished = true;
  });
  io_.restart();
  io_.run();
  return finished && result && result != beast::error::timeout;
}

void TestHttpClient::close() {
  beast::error_code ignored;
  // A zero linger time makes close() discard unsent data and send a reset.
  stream_.socket().set_option(asio::socket_base::linger(true, 0), ignored);
  stream_.socket().close(ignored);
}

unsigned short freeLoopbackPort() {
  asio::io_context io;
  // Port 0 lets the system choose. The acceptor releases the port on return, so another process
  // may take it before the caller binds it.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace velkora::testing
