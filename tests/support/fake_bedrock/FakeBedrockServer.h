#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <mutex>
#include <string>

#include "tests/support/fake_bedrock/FakeBedrockScript.h"
#include "tests/support/fake_bedrock/RequestAuthenticator.h"

namespace velkora::testing {

// A plain-HTTP Bedrock Runtime on 127.0.0.1: Converse and ConverseStream, every
// request authenticated first (403 in the service's error form otherwise), then
// answered as FakeBedrockScript decides. Two unauthenticated control routes serve
// the tests: GET /_fake/counters (the script's counters as a JSON object) and
// GET /_fake/last-request (method, target, headers and body of the last Bedrock
// request, with the bearer key and security token replaced by "<redacted>").
//
// Runs on the given io_context (one thread); lives as long as that context runs.
class FakeBedrockServer {
 public:
  FakeBedrockServer(boost::asio::io_context& context, RequestAuthenticator authenticator,
                    unsigned short port = 0);

  unsigned short port() const;

  // Starts accepting; connections are served until the context stops.
  void start();

  FakeBedrockScript& script() { return script_; }

 private:
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket);
  // Waits `delay`; with a hang-up key it also watches the client, and true means the
  // client closed its connection meanwhile (counted under the key).
  boost::asio::awaitable<bool> pause(boost::beast::tcp_stream& stream,
                                     std::chrono::milliseconds delay, const std::string& hangUpKey);
  // Built outside the coroutine: g++ 12 mishandles array temporaries in coroutine frames.
  boost::beast::http::response<boost::beast::http::string_body> controlResponse(
      std::string_view target, unsigned version, bool keepAlive);
  static boost::beast::http::response<boost::beast::http::string_body> unknownOperation(
      unsigned version, bool keepAlive);

  boost::asio::io_context& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  RequestAuthenticator authenticator_;
  FakeBedrockScript script_;
  std::mutex lastRequestMutex_;
  std::string lastRequest_ = "{}";
};

}  // namespace velkora::testing
