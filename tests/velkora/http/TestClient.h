#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkora::http::testing {

using ClientResponse = boost::beast::http::response<boost::beast::http::string_body>;

// A blocking HTTP/1.1 client on one loopback connection, for tests. Every read gives up
// after a generous safety limit so that a server fault fails the test instead of hanging it.
class TestClient {
 public:
  explicit TestClient(unsigned short port);

  unsigned short port() const { return port_; }
  // "127.0.0.1:<port>", the Host every request carries unless told otherwise.
  std::string host() const;

  void sendRaw(std::string_view bytes);
  // Sends a request; `headers` are added as given (e.g. {"Origin", "http://evil"}).
  void send(boost::beast::http::verb method, std::string_view target, std::string body = "",
            std::vector<std::pair<std::string, std::string>> headers = {});
  // Reads one response; none when the connection closed before a response arrived.
  std::optional<ClientResponse> read();
  ClientResponse request(boost::beast::http::verb method, std::string_view target,
                         std::string body = "",
                         std::vector<std::pair<std::string, std::string>> headers = {});
  // Everything until the server closes the connection (or the safety limit passes).
  std::string readUntilClose();
  // True when the server closed the connection (reads see end of stream or a reset).
  bool serverClosed();
  void shutdownSend();
  void close();

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  boost::beast::flat_buffer& buffer() { return buffer_; }

 private:
  unsigned short port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// True when nothing accepts connections on 127.0.0.1:<port>.
bool connectionRefused(unsigned short port);

}  // namespace velkora::http::testing
