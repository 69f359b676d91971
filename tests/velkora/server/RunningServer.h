#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/server/VaporWebServer.h"

namespace velkora::testing {

// Serves a VaporWebServer on the shared event loop from construction until destruction
// (which stops it and waits for its start() to complete). The constructor returns once
// the port is bound, or rethrows the start's failure.
class RunningServer {
 public:
  explicit RunningServer(std::shared_ptr<VaporWebServer> server) : server_(std::move(server)) {
    // The framework reads its environment from the process arguments; the test runner's
    // own flags are none of its business.
    http::CommandLine::record({"velkora-gateway-tests"});
    serving_ = group().spawn(server_->start());
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_->boundPort()) {
      if (serving_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
        serving_.get();
        throw std::runtime_error("the server stopped before it was bound");
      }
      if (std::chrono::steady_clock::now() > giveUp)
        throw std::runtime_error("the server was not bound within the safety limit");
    }
  }

  ~RunningServer() {
    try {
      group().run(server_->stop());
    } catch (...) {
    }
    if (serving_.valid()) serving_.wait();
  }

  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  unsigned short port() const { return *server_->boundPort(); }
  VaporWebServer& server() { return *server_; }

  // The event loop these tests serve on; kept until the process exits, since servers of
  // earlier tests may still be winding down on it.
  static http::EventLoopGroup& group() {
    static http::EventLoopGroup* const loops = new http::EventLoopGroup();
    return *loops;
  }

 private:
  std::shared_ptr<VaporWebServer> server_;
  std::future<void> serving_;
};

}  // namespace velkora::testing
