/*
 * Runs a WebServerModule against a settings file in a temporary folder and, in several tests, a
 * server listening on loopback. The fixture makes that file the process-wide UserDefaults; a test
 * then writes it, loads the module, asks for the server and compares the port it got. Module
 * coroutines run on the event loops that RunningServer also uses, with the test thread waiting for
 * their results. A test that checks the server's log messages sets the log manager before the
 * server is made, because the server receives it then.
 */
#include "velkora/server/WebServerModule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "halvex/core/UserDefaults.h"
#include "tests/support/FakeEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpClient.h"
#include "tests/velkora/server/RunningServer.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/server/VaporRouteGetImplement.h"
#include "velkora/server/VaporRouter.h"

namespace velkora {
namespace {

using ::testing::ElementsAre;
using testing::RunningServer;
using testing::TestHttpClient;

// A file that can't be opened gives an empty string, so a comparison with expected text fails
// instead of throwing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A router whose one route answers with the router's name, so a test can tell routers apart.
std::shared_ptr<VaporRouter> namedRouter(const std::string& name) {
  auto router = std::make_shared<VaporRouter>(name);
  router->add(std::make_shared<VaporRouteGetImplement<http::Response>>(
      std::vector<std::string>{"which"},
      [name](http::Request) -> boost::asio::awaitable<http::Response> {
        // `name` lives in the lambda, not in the coroutine's own frame, so the route has to keep
        // the lambda alive while a request is being answered.
        co_return http::Response::text(boost::beast::http::status::ok, name);
      }));
  return router;
}

class WebServerModuleTest : public ::testing::Test {
 protected:
  WebServerModuleTest() {
    halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(settingsFile()));
    http::CommandLine::record({"velkora-gateway-tests"});
  }
  // Runs before the members are destroyed, so the process-wide defaults stop pointing into
  // `folder` before it goes.
  ~WebServerModuleTest() override { halvex::UserDefaults::setStandard(nullptr); }

  std::filesystem::path settingsFile() const { return folder.path() / "defaults.json"; }
  // Writes the settings file as another process (or an earlier run) would have left it.
  void writeSettings(const std::string& text) { std::ofstream(settingsFile()) << text; }

  void load() { group().run(module->onModuleLoad()); }
  // Asks for a server and casts it to the concrete type, whose conf(), boundPort() and router()
  // the tests read. The module keeps its first server, so a later call returns that one and its
  // router argument has no effect.
  std::shared_ptr<VaporWebServer> makeServer(std::shared_ptr<Router> router) {
    auto server = group().run(module->makeServer(std::move(router), group()));
    auto vapor = std::dynamic_pointer_cast<VaporWebServer>(server);
    EXPECT_NE(vapor, nullptr);
    return vapor;
  }
  // Makes the server if there is none yet, which fixes the port it is configured with. A server
  // without a configuration gives -1, which matches no expected port.
  int configuredPort(std::shared_ptr<Router> router = namedRouter("r")) {
    auto conf = makeServer(std::move(router))->conf();
    EXPECT_TRUE(conf.has_value());
    return conf ? conf->port : -1;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> all;
    for (const auto& entry : logs->entries()) all.push_back(entry.message);
    return all;
  }

  // Has to be the group RunningServer uses, since a server made here is started and stopped there.
  static http::EventLoopGroup& group() { return RunningServer::group(); }

  halvex::testing::TempDir folder;
  std::shared_ptr<WebServerModule> module = std::make_shared<WebServerModule>();
  std::shared_ptr<AppendableLogManager> logs = AppendableLogManager::make();
};

TEST_F(WebServerModuleTest, FirstRunStoresAndSavesPort8080) {
  load();
  auto saved = halvex::UserDefaults::standard()->dictionary("WebServerModule");
  // Asserted, not just expected, because the lines below dereference the optional and call
  // at("port").
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), 1u);
  ASSERT_TRUE(saved->count("port"));
  EXPECT_EQ(halvex::AnySendable::fromPropertyList(saved->at("port")).asInteger(), 8080);
  // Saved to the file, not only held in memory.
  EXPECT_EQ(halvex::UserDefaults(settingsFile()).dictionary("WebServerModule"), saved);
  ASSERT_NE(module->configuration(), nullptr);
  EXPECT_EQ(module->configuration()->entry("port")->asInteger(), 8080);
  EXPECT_EQ(configuredPort(), 8080);
  // The server exists at this point because configuredPort() above asked for one.
  EXPECT_EQ(module->theWebServer()->vaporApp(), nullptr) << "made, but not started";
}

// An unreadable settings file may hold every other module's settings: the
// first run's save must fail, leave it as it is and say so.
TEST_F(WebServerModuleTest, AnUnreadableSettingsFileIsLeftAloneAndTheFailedSaveReported) {
  const std::string original = R"({"AWSBedrockModule":{"region":"eu-west-1"}})";
  writeSettings(original);
  testing::FakeEnv env;
  // Affects reads made through `env`; readFile() opens the file directly and can still compare its
  // contents.
  env.failReads(settingsFile(), halvex::FileRead::State::unreadable);
  halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(settingsFile(), env));
  // Set before load(), whose failed save is reported to this log manager.
  group().run(module->setLogManager(logs));
  load();
  EXPECT_EQ(readFile(settingsFile()), original);
  EXPECT_EQ(configuredPort(), 8080);
  const auto entries = logs->entries();
  ASSERT_FALSE(entries.empty());
  const auto& reported = entries.back();
  EXPECT_EQ(reported.level, LogLevel::error);
  EXPECT_THAT(reported.message, ::testing::StartsWith("Error: Could not save the settings: "));
  EXPECT_THAT(reported.message, ::testing::HasSubstr(settingsFile().string()));
  // The fixture's destructor also clears the defaults, but it runs after this body's locals are
  // destroyed.
  halvex::UserDefaults::setStandard(nullptr);  // before `env` goes
}

TEST_F(WebServerModuleTest, SavedSettingsChooseThePortAndAreNotRewritten) {
  struct Case {
    const char* name;
    std::string saved;
    int port;
  };
  // A number without a fraction is taken as the port, so 9091.0 gives 9091, while text, a Boolean
  // and 9090.5 fall back to 8080. The range isn't checked at this stage, so 70000 comes through
  // unchanged.
  const std::vector<Case> cases = {
      {"an integer port", R"({"WebServerModule": {"port": 9090}})", 9090},
      {"a whole floating-point port reads as an integer",
       R"({"WebServerModule": {"port": 9091.0}})", 9091},
      {"a port saved as text", R"({"WebServerModule": {"port": "9090"}})", 8080},
      {"a Boolean port", R"({"WebServerModule": {"port": true}})", 8080},
      {"a fractional port", R"({"WebServerModule": {"port": 9090.5}})", 8080},
      {"settings without a port", R"({"WebServerModule": {"other": 1}})", 8080},
      {"a port outside the TCP range is kept for the server to refuse",
       R"({"WebServerModule": {"port": 70000}})", 70000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh module for each case; a reused one would hand back the previous case's server and
    // its port.
    module = std::make_shared<WebServerModule>();
    writeSettings(c.saved);
    halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(settingsFile()));
    load();
    EXPECT_EQ(readFile(settingsFile()), c.saved) << "nothing saved or added";
    EXPECT_EQ(configuredPort(), c.port);
  }
}

TEST_F(WebServerModuleTest, ANewLoadReplacesTheSettingsButNotTheServer) {
  writeSettings(R"({"WebServerModule": {"port": 9090}})");
  load();
  auto firstSettings = module->configuration();
  auto server = makeServer(namedRouter("first"));
  // The file changes underneath the UserDefaults installed by the fixture, so the second load()
  // has to pick up the new contents.
  writeSettings(R"({"WebServerModule": {"port": 9191}})");
  load();
  EXPECT_NE(module->configuration(), firstSettings);
  EXPECT_EQ(module->configuration()->entry("port")->asInteger(), 9191);
  EXPECT_EQ(makeServer(namedRouter("second")), server);
  EXPECT_EQ(server->conf()->port, 9090) << "the server keeps the port it was made with";
}

TEST_F(WebServerModuleTest, MakeServerKeepsTheFirstServerAndRouter) {
  // Port 0 lets the system choose a free port, which is why the expected message is built from
  // running.port().
  writeSettings(R"({"WebServerModule": {"port": 0}})");
  group().run(module->setLogManager(logs));
  load();
  auto first = makeServer(namedRouter("first"));
  auto second = makeServer(namedRouter("second"));
  EXPECT_EQ(second, first);
  EXPECT_EQ(first->router()->name(), "first");

  RunningServer running(first);
  TestHttpClient client(running.port());
  EXPECT_EQ(client.get("/which").body, "first");
  // The server was handed the module's log manager.
  EXPECT_THAT(messages(),
              ElementsAre("WebServer started: 127.0.0.1:" + std::to_string(running.port())));
}

TEST_F(WebServerModuleTest, MakeServerWithoutLoadUses8080) { EXPECT_EQ(configuredPort(), 8080); }

TEST_F(WebServerModuleTest, RestartBeforeAnyServerDoesNothing) {
  load();
  EXPECT_NO_THROW(group().run(module->restart()));
  EXPECT_EQ(module->theWebServer(), nullptr);
}

TEST_F(WebServerModuleTest, RestartMovesTheServerToThePortSavedNow) {
  const unsigned short first = testing::freeLoopbackPort();
  writeSettings(R"({"WebServerModule": {"port": )" + std::to_string(first) + "}}");
  group().run(module->setLogManager(logs));
  load();
  auto server = makeServer(namedRouter("only"));
  RunningServer running(server);
  ASSERT_EQ(running.port(), first);

  // What the web-server panel does: write the port into the live settings, save, restart.
  unsigned short second = testing::freeLoopbackPort();
  while (second == first) second = testing::freeLoopbackPort();
  // restart() takes the port from these live settings; saving them as well keeps the file in step.
  module->configuration()->updateEntry("port", static_cast<std::int64_t>(second));
  group().run(module->saveModulePreferences(module->configuration()->entries()));
  // Spawned, not run: restart() stays pending while the restarted server is serving, so waiting
  // for it here would block.
  auto restarted = group().spawn(module->restart());

  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // An unbound server also compares unequal to `second`, so the loop covers the gap between stop
  // and start. The 1 ms wait paces the polling and catches a restart that ends early.
  while (server->boundPort() != second && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_NE(restarted.wait_for(std::chrono::milliseconds(1)), std::future_status::ready)
        << "restart() ended before its server stopped";
  }
  ASSERT_EQ(server->boundPort(), second);
  EXPECT_EQ(TestHttpClient(second).get("/which").body, "only");
  // Braces are needed: with parentheses this statement would declare a variable named `first`
  // instead of connecting.
  EXPECT_THROW(TestHttpClient{first}, std::exception) << "nothing listens on the old port";
  EXPECT_THAT(messages(), ElementsAre("WebServer started: 127.0.0.1:" + std::to_string(first),
                                      "WebServer stopped",
                                      "WebServer started: 127.0.0.1:" + std::to_string(second)));
  EXPECT_EQ(server->conf()->port, second);

  // restart() completes when the restarted server stops.
  group().run(server->stop());
  // get() rethrows whatever restart() threw; it has to follow stop(), or it would wait for a
  // server still running.
  EXPECT_NO_THROW(restarted.get());
}

TEST_F(WebServerModuleTest, RestartOntoAPortInUseFailsAndALaterRestartRecovers) {
  writeSettings(R"({"WebServerModule": {"port": 0}})");
  load();
  auto server = makeServer(namedRouter("only"));
  RunningServer running(server);

  boost::asio::io_context io;
  // Binds and listens on a port the system picks, and holds it until the test ends. `io` is never
  // run, since occupying the port is enough.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  module->configuration()->updateEntry("port",
                                       static_cast<std::int64_t>(taken.local_endpoint().port()));
  // Can be run to completion, because a restart that fails to bind ends by itself.
  EXPECT_ANY_THROW(group().run(module->restart()));
  // The old listener was closed before the new bind was tried, so the failure leaves the server
  // unbound.
  EXPECT_FALSE(server->boundPort().has_value());

  module->configuration()->updateEntry("port", std::int64_t{0});
  auto restarted = group().spawn(module->restart());
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Any bound port will do here: the server was unbound before this restart, and port 0 means the
  // number isn't known in advance.
  while (!server->boundPort() && std::chrono::steady_clock::now() < giveUp) {
    ASSERT_NE(restarted.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
  }
  ASSERT_TRUE(server->boundPort());
  EXPECT_EQ(TestHttpClient(*server->boundPort()).get("/which").body, "only");
  group().run(server->stop());
  EXPECT_NO_THROW(restarted.get());
}

TEST_F(WebServerModuleTest, KeepsTheLogManagerItIsGiven) {
  EXPECT_EQ(module->logManager(), nullptr);
  group().run(module->setLogManager(logs));
  EXPECT_EQ(module->logManager(), logs);
}

}  // namespace
}  // namespace velkora
