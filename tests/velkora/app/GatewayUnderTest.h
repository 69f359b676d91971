#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>

#include "halvex/core/HXModuleManager.h"
#include "tests/support/ScopedEnvironment.h"
#include "velkora/app/AppContext.h"
#include "velkora/gateway/GatewayStartup.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/server/VaporWebServer.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app::testing {

// The three modules loaded and composed on the context's loop, the server serving there
// (on the settings' port; 0 picks a free one); stopped at the end.
class GatewayUnderTest {
 public:
  explicit GatewayUnderTest(const AppContext& context) : context_(context) {
    server_ = boost::asio::co_spawn(context.loop,
                                    loadGatewayModules(manager, logStore, *context.serverLoops),
                                    boost::asio::use_future)
                  .get();
    serving_ = boost::asio::co_spawn(context.loop, server_->start(), boost::asio::use_future);
  }
  ~GatewayUnderTest() {
    try {
      boost::asio::co_spawn(context_.loop, server_->stop(), boost::asio::use_future).get();
    } catch (...) {
    }
  }

  std::shared_ptr<WebServerModule> webServerModule() const {
    return manager->findModule<WebServerModule>();
  }
  VaporWebServer& server() const { return static_cast<VaporWebServer&>(*server_); }

  // Credentials of no account, so the Bedrock module builds its client without a network.
  velkora::testing::ScopedEnvironment environment{{"AWS_ACCESS_KEY_ID", "AKIDAPPTEST"},
                                                  {"AWS_SECRET_ACCESS_KEY", "app-test-secret"},
                                                  {"AWS_SESSION_TOKEN", nullptr},
                                                  {"AWS_PROFILE", nullptr}};
  std::shared_ptr<halvex::HXModuleManager> manager = std::make_shared<halvex::HXModuleManager>();
  std::shared_ptr<AppendableLogManager> logStore = AppendableLogManager::make();

 private:
  AppContext context_;
  std::shared_ptr<WebServer> server_;
  std::future<void> serving_;
};

// A port that nothing listens on right now.
inline unsigned short freePort() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace velkora::app::testing
