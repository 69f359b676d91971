// Opens N keep-alive connections to 127.0.0.1:<port>, makes one GET <path> on each, then
// holds them all open without traffic. Prints "ready <n>" once every answer has arrived and
// stays until its standard input closes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  if (argc < 4) {
    std::cerr << "usage: velkora-http-idle-clients PORT COUNT PATH\n";
    return 2;
  }
  const std::string port = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string path = argv[3];

  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets;
  for (int i = 0; i < count; ++i) {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
    http::request<http::empty_body> request(http::verb::get, path, 11);
    request.set(http::field::host, "127.0.0.1:" + port);
    http::write(*socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(*socket, buffer, response);
    if (response.result_int() != 200 || !response.keep_alive()) {
      std::cerr << "connection " << i << ": unexpected answer " << response.result_int() << "\n";
      return 1;
    }
    sockets.push_back(std::move(socket));
  }
  std::cout << "ready " << sockets.size() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
