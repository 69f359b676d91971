// Serves GET /bench.json with a fixed 2,048-byte JSON body on 127.0.0.1 until SIGINT or
// SIGTERM. Prints "port <n>" once listening. With --print-body it prints the body and exits
// (the benchmark gives nginx the same bytes).

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "velkora/http/Application.h"

namespace {

namespace asio = boost::asio;
using namespace velkora::http;

// Whole items are added while they fit, then spaces go in before the closing "]}", where JSON
// allows whitespace. The opening takes 25 bytes, the first item 75 and later ones 76 with their
// comma, so 26 items and the ending make 2,002 bytes and 46 spaces fill the rest.
std::string benchBody() {
  std::string body = "{\"object\":\"list\",\"data\":[";
  for (int i = 0;; ++i) {
    char item[128];
    std::snprintf(item, sizeof item,
                  "%s{\"id\":\"model-%03d\",\"object\":\"model\",\"created\":1700000000,\"owned_"
                  "by\":\"bench\"}",
                  i == 0 ? "" : ",", i);
    // The 2 keeps room for "]}", without which the unsigned padding length below could wrap.
    if (body.size() + std::strlen(item) + 2 > 2048) break;
    body += item;
  }
  body += "]}";
  body.insert(body.size() - 2, std::string(2048 - body.size(), ' '));
  return body;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--print-body") == 0) {
      std::cout << benchBody();
      return 0;
    }
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::stoi(argv[++i]);
  }

  // Static storage lets the handler use the body without capturing it.
  static const std::string body = benchBody();
  EventLoopGroup group;
  Application app(Environment::production(), group, Logger());
  app.setDefaultMaxBodySize("10mb");
  app.serverConfiguration().address = HostAddress{"127.0.0.1", port};
  app.get({"bench.json"}, [](Request) -> asio::awaitable<Response> {
    co_return Response::json(boost::beast::http::status::ok, body);
  });
  app.startServing();
  // Read back after startServing, since port 0 leaves the choice to the system.
  std::cout << "port " << app.localEndpoint()->port() << std::endl;

  // The closure is a temporary that ends with this statement, so the coroutine must finish before
  // run returns.
  group.run([&]() -> asio::awaitable<void> {
    asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
    co_await signals.async_wait(asio::use_awaitable);
    co_await app.asyncShutdown();
  }());
  return 0;
}
