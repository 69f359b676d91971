#pragma once

#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "velkora/http/Application.h"

namespace velkora::http::testing {

// An application on 127.0.0.1 with an ephemeral port, served on the shared event loop and
// shut down after each test. Tests add routes before serve().
class ServingApplication : public ::testing::Test {
 protected:
  ServingApplication() : app(std::make_unique<Application>(Environment::testing(), group, Logger())) {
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

  EventLoopGroup& group = EventLoopGroup::shared();
  std::unique_ptr<Application> app;
  std::future<void> serving;
};

}  // namespace velkora::http::testing
