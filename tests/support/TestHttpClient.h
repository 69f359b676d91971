#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/verb.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkora::testing {

// One response as the client saw it. For a chunked body, `chunks` holds each chunk's
// payload as it arrived on the wire (so a test can see which bytes left together), and
// `body` their concatenation.
struct HttpReply {
  unsigned status = 0;
  boost::beast::http::fields headers;
  std::string body;
  std::vector<std::string> chunks;
  bool chunked = false;

  std::string header(std::string_view name) const;
};

// A blocking HTTP/1.1 client on one connection to 127.0.0.1, for tests. Each call gives up
// after a generous safety limit (default 30 s, then std::runtime_error), so a server fault
// fails the test instead of hanging it; the limit is no measure of speed.
//
// A response can be read whole (read(), request()) or step by step: readHead() and then
// readChunk() until it answers none. Not thread-safe: use one client per thread.
class TestHttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Connects at once; throws when nothing listens.
  explicit TestHttpClient(unsigned short port,
                          std::chrono::milliseconds safetyLimit = std::chrono::seconds(30));

  // Sends one request with Host "127.0.0.1:<port>" and, when `body` is given, its
  // Content-Type (application/json unless `headers` set one) and Content-Length.
  void send(boost::beast::http::verb method, std::string_view target, std::string body = "",
            const Headers& headers = {});
  void sendRaw(std::string_view bytes);
  // Reads one whole response.
  HttpReply read();
  HttpReply request(boost::beast::http::verb method, std::string_view target, std::string body = "",
                    const Headers& headers = {});
  HttpReply get(std::string_view target) { return request(boost::beast::http::verb::get, target); }
  HttpReply post(std::string_view target, std::string body) {
    return request(boost::beast::http::verb::post, target, std::move(body));
  }

  // Reads the status line and headers only (`body` and `chunks` empty).
  HttpReply readHead();
  // After readHead(): the payload of the next complete chunk (or, for a body of known
  // length, the rest of it); none once the body has ended.
  std::optional<std::string> readChunk();

  // True when the server closes the connection before sending anything more.
  bool serverClosed();
  // Closes the connection abruptly (a reset when unread data remains).
  void close();
  // The socket, for options a test needs (a small receive buffer, say).
  boost::asio::ip::tcp::socket& socket() { return stream_.socket(); }

 private:
  void resetParser();
  template <class Operation>
  void runWithLimit(Operation operation);

  unsigned short port_;
  std::chrono::milliseconds safetyLimit_;
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> parser_;
  std::function<std::size_t(std::uint64_t, std::string_view, boost::beast::error_code&)>
      onChunkBody_;
  std::vector<std::string> completeChunks_;
  std::string currentChunk_;
};

// A loopback port that was free a moment ago (bound to port 0, then released).
unsigned short freeLoopbackPort();

}  // namespace velkora::testing
