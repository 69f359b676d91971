#include "velkora/app/WebServerConfigViewModel.h"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "tests/velkora/app/AppTestContext.h"

namespace velkora::app {
namespace {

using testing::waitFor;

TEST(WebServerConfigViewModelTest, LoadsTheSavedPortAndRestartsOnlyForAWholeNumber) {
  testing::AppTestContext app{R"({"WebServerModule":{"port":9123}})"};
  auto module = std::make_shared<WebServerModule>();
  boost::asio::co_spawn(app.context.loop, module->onModuleLoad(), boost::asio::use_future).get();
  WebServerConfigViewModel vm(module, app.context);
  EXPECT_EQ(vm.portNumber(), "8080");
  bool loaded = false;
  vm.load([&] { loaded = true; });
  ASSERT_TRUE(waitFor([&] { return loaded; }));
  EXPECT_EQ(vm.portNumber(), "9123");

  // Typing stores nothing; text that is not a whole number does nothing at all.
  vm.setPortNumber("80a");
  EXPECT_FALSE(vm.restartWebServer());
  EXPECT_NE(app.savedSettings().find(R"("port":9123)"), std::string::npos);

  vm.setPortNumber("+0");
  EXPECT_TRUE(vm.restartWebServer());
  // Stored as an integer, not as the text typed.
  ASSERT_TRUE(waitFor([&] { return app.savedSettings().find(R"("port":0)") != std::string::npos; }))
      << app.savedSettings();
}

}  // namespace
}  // namespace velkora::app
