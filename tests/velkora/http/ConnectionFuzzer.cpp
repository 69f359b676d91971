// Feeds raw bytes to one connection of a serving application and reads until the server
// closes. "{port}" in the input stands for the bound port, so seeds can carry a valid
// Host header. Whatever arrives must be HTTP responses; the server must not crash, hang
// or leak, and must keep accepting. The server's event loop runs on the fuzzing thread,
// so each input's coverage is its own.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velkora/http/Application.h"
#include "velkora/http/BodyStreamWriter.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using namespace velkora::http;

struct Server {
  EventLoopGroup group{0};
  Application app{Environment::testing(), group, Logger()};
  unsigned short port = 0;

  Server() {
    app.logger().setSink([](Logger::Level, const std::string&, const std::string&) {});
    app.setDefaultMaxBodySize("64kb");
    app.serverConfiguration().address = HostAddress{"127.0.0.1", 0};
    app.serverConfiguration().readTimeout = std::chrono::seconds(2);
    app.get({"ping"}, [](Request) -> asio::awaitable<Response> {
      co_return Response::text(bhttp::status::ok, "pong");
    });
    app.post({"v1", "echo"}, [](Request request) -> asio::awaitable<Response> {
      if (request.body() == "throw") throw std::runtime_error("handler failed");
      co_return Response::text(bhttp::status::ok, request.body());
    });
    app.get({"stream"}, [](Request) -> asio::awaitable<Response> {
      Response response;
      auto writer = std::make_shared<BodyStreamWriter>();
      writer->write("one");
      writer->write("two");
      writer->end();
      response.setStreamBody(writer);
      co_return response;
    });
    app.startServing();
    port = app.localEndpoint()->port();
  }
};

Server& server() {
  static Server* instance = new Server();  // lives for the whole fuzzing run
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Server& s = server();
  std::string input(reinterpret_cast<const char*>(data), size);
  const std::string port = std::to_string(s.port);
  for (std::size_t at = input.find("{port}"); at != std::string::npos;
       at = input.find("{port}", at + port.size()))
    input.replace(at, 6, port);

  asio::io_context& io = s.group.context();
  asio::ip::tcp::socket socket(io);
  // The listen backlog completes the handshake, so this returns before the server accepts;
  // inputs are small enough for the socket buffer, so the write does not wait either.
  // The fuzzer's own timer signal can cut a blocking connect short; that attempt is
  // dropped and made again.
  boost::system::error_code ec;
  do {
    socket.close(ec);
    socket.connect({asio::ip::make_address("127.0.0.1"), s.port}, ec);
  } while (ec == asio::error::interrupted);
  if (ec) std::abort();
  asio::write(socket, asio::buffer(input), ec);
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);

  std::string answer;
  char chunk[16384];
  bool done = false;
  std::function<void(boost::system::error_code, std::size_t)> onRead =
      [&](boost::system::error_code error, std::size_t n) {
        answer.append(chunk, n);
        if (error) {
          ec = error;
          done = true;
          return;
        }
        socket.async_read_some(asio::buffer(chunk), onRead);
      };
  socket.async_read_some(asio::buffer(chunk), onRead);
  while (!done) io.run_one();
  io.poll();  // let the server finish closing its side
  if (!answer.empty() && answer.rfind("HTTP/1.", 0) != 0) std::abort();
  return 0;
}

// Every run walks a large part of the server, so the entropic scheduler's per-feature
// bookkeeping costs ten times the run itself; the classic scheduler is the default here
// (an explicit -entropic=1 on the command line still wins, being parsed later).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> arguments;
  static char classic[] = "-entropic=0";
  arguments.assign(*argv, *argv + *argc);
  arguments.insert(arguments.begin() + 1, classic);
  arguments.push_back(nullptr);
  *argc += 1;
  *argv = arguments.data();
  return 0;
}
