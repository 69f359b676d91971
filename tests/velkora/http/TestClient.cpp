/*
 * A blocking HTTP client for tests, holding one connection to a server on 127.0.0.1. Requests go
 * out either as raw bytes or built by Beast, and write errors are dropped, so a test learns the
 * outcome from what it reads next. Parsed reads share buffer_, which keeps bytes received past the
 * end of one response for the next read.
 */
#include "tests/velkora/http/TestClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace velkora::http::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

TestClient::TestClient(unsigned short port) : port_(port), socket_(io_) {
  // This overload throws on failure, so a client exists only once it is connected.
  socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval limit{20, 0};
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

std::string TestClient::host() const { return "127.0.0.1:" + std::to_string(port_); }

void TestClient::sendRaw(std::string_view bytes) {
  boost::system::error_code ignored;  // the server may refuse and close mid-way
  asio::write(socket_, asio::buffer(bytes), ignored);
}

void TestClient::send(bhttp::verb method, std::string_view target, std::string body,
                      std::vector<std::pair<std::string, std::string>> headers) {
  bhttp::request<bhttp::string_body> request(method, target, 11);
  request.set(bhttp::field::host, host());
  // set replaces a field of the same name, so a caller's Host overrides the default, but repeated
  // fields need sendRaw.
  for (auto& [name, value] : headers) request.set(name, value);
  request.body() = std::move(body);
  // This derives the length header from the body, so the body has to be in place first.
  request.prepare_payload();
  boost::system::error_code ignored;
  bhttp::write(socket_, request, ignored);
}

// Returns nothing on any failure, be it a closed connection, a malformed response or a body over
// 64 MiB.
std::optional<ClientResponse> TestClient::read() {
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  bhttp::read(socket_, buffer_, parser, ec);
  if (ec) return std::nullopt;
  return parser.release();
}

ClientResponse TestClient::request(bhttp::verb method, std::string_view target, std::string body,
                                   std::vector<std::pair<std::string, std::string>> headers) {
  send(method, target, std::move(body), std::move(headers));
  auto response = read();
  if (!response) throw std::runtime_error("no response");
  return std::move(*response);
}

std::string TestClient::readUntilClose() {
  // Bytes that an earlier read() took in beyond its response come first; they are no longer in the
  // socket.
  std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.consume(buffer_.size());
  char chunk[65536];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    // Appended before the error check, with n at 0 when the read failed. Any error ends the loop,
    // not only an orderly close.
    all.append(chunk, n);
    if (ec) break;
  }
  return all;
}

// Waits for one byte or an error. A byte that arrives is lost and gives false, so read the
// expected responses first; buffer_ is not looked at.
bool TestClient::serverClosed() {
  char byte;
  boost::system::error_code ec;
  socket_.read_some(asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

// Ends only the sending side: the server sees the end of input, and its answer can still be read.
void TestClient::shutdownSend() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void TestClient::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool connectionRefused(unsigned short port) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  // Only an outright refusal counts; a connection made or another error gives false.
  return ec == asio::error::connection_refused;
}

}  // namespace velkora::http::testing
