#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "velkora/http/Application.h"

namespace velkora::http::testing {

// The event loop these tests serve on: made on first use and kept until the process
// exits, since servers of earlier tests may still be winding down on it.
inline EventLoopGroup& testLoops() {
  static EventLoopGroup* const group = new EventLoopGroup();
  return *group;
}

// An application on 127.0.0.1 with an ephemeral port, served on testLoops() and
// shut down after each test. Tests add routes before serve().
class ServingApplication : public ::testing::Test {
 protected:
  ServingApplication()
      : app(std::make_unique<Application>(Environment::testing(), group, Logger())) {
    app->logger().setSink([](Logger::Level, const std::string&, const std::string&) {});
    app->serverConfiguration().address = HostAddress{"127.0.0.1", 0};
  }

  void serve() {
    app->startServing();
    serving = group.spawn(app->waitUntilStopped());
  }

  unsigned short port() const { return app->localEndpoint()->port(); }

  void TearDown() override {
    group.run(app->asyncShutdown());
    if (serving.valid()) serving.get();
  }

  EventLoopGroup& group = testLoops();
  std::unique_ptr<Application> app;
  std::future<void> serving;
};

}  // namespace velkora::http::testing
