/*
 * Checks what composing a set of registered modules yields: a router over the chat protocol, a web
 * server that serves it, or a particular error when a provider is absent. A test fills a Registry,
 * hands its manager to an AppComposition and runs the returned work to completion on the
 * event-loop group shared with RunningServer. Only the last test loads the modules first and then
 * really starts the composed server. The fixture swaps the process-wide standard settings for a
 * temporary file while a test runs.
 */
#include "velkora/gateway/AppComposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "halvex/core/DomainError.h"
#include "halvex/core/UserDefaults.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpClient.h"
#include "tests/velkora/openai/ScriptedModelProvider.h"
#include "tests/velkora/server/RunningServer.h"
#include "velkora/openai/OpenAIProtocol.h"
#include "velkora/openai/OpenAIRouteModule.h"
#include "velkora/server/VaporRoute.h"
#include "velkora/server/WebServerModule.h"

namespace velkora {
namespace {

using ::testing::ElementsAre;
using testing::RunningServer;
using testing::TestHttpClient;

// A module that answers chat turns from a script.
class ScriptedModelModule final : public halvex::HXModule, public testing::ScriptedModelProvider {
 public:
  // The text is assigned in the body because answer is inherited, and an initializer list cannot
  // name a base class's member.
  explicit ScriptedModelModule(std::string text) { answer = std::move(text); }
};

// Builds a module manager step by step. The order of the with calls is the registration order,
// which decides the model provider that composition picks. The typed pointers let a test inspect a
// module after composing; a null one means that kind was not registered.
struct Registry {
  std::shared_ptr<halvex::HXModuleManager> manager = std::make_shared<halvex::HXModuleManager>();
  std::shared_ptr<WebServerModule> webServer;
  std::shared_ptr<OpenAIRouteModule> routes;
  std::shared_ptr<ScriptedModelModule> model;

  Registry& withWebServer() {
    webServer = std::make_shared<WebServerModule>();
    manager->addModule(webServer);
    return *this;
  }
  Registry& withRoutes() {
    routes = std::make_shared<OpenAIRouteModule>();
    manager->addModule(routes);
    return *this;
  }
  Registry& withModel(std::string answer = "first") {
    auto added = std::make_shared<ScriptedModelModule>(std::move(answer));
    // Only the first model is remembered here; a later one is reached through the manager's module
    // list.
    if (!model) model = added;
    manager->addModule(added);
    return *this;
  }
};

class AppCompositionTest : public ::testing::Test {
 protected:
  AppCompositionTest() {
    // Port 0 is passed to the server unchanged: an ephemeral port.
    std::ofstream(folder.path() / "defaults.json") << R"({"WebServerModule":{"port":0}})";
    // The temporary stream above closed at its semicolon, so the JSON is on disk before the
    // settings object is given the path.
    halvex::UserDefaults::setStandard(
        std::make_shared<halvex::UserDefaults>(folder.path() / "defaults.json"));
  }
  // This runs before the folder member is destroyed, so the standard settings do not outlive their
  // file.
  ~AppCompositionTest() override { halvex::UserDefaults::setStandard(nullptr); }

  static http::EventLoopGroup& group() { return RunningServer::group(); }
  // Loads in registration order, one module finishing before the next begins.
  static void load(Registry& registry) {
    for (const auto& module : registry.manager->modules()) group().run(module->onModuleLoad());
  }

  halvex::testing::TempDir folder;
};

TEST_F(AppCompositionTest, MissingProvidersFailWithTheirErrors) {
  struct Case {
    const char* name;
    bool webServer, routes, model;
    std::string domain;
    int code;
    std::optional<std::string> description;
    bool protocolMade;
  };
  // In the last row the router step succeeds before the web server is looked for, hence
  // protocolMade is true. That row's error also has another form: the text is the domain, the code
  // is 0 and there is no description.
  const std::vector<Case> cases = {
      {"no chat-protocol provider, even with the others", true, false, true, "Velkora", 101,
       "Couldn't create webserver", false},
      {"no provider at all", false, false, false, "Velkora", 101, "Couldn't create webserver",
       false},
      {"no model provider", true, true, false, "Velkora", 101, "LLMModelProvider not found", false},
      {"no web-server provider", false, true, true, "Couldn't create webserver", 0, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry registry;
    if (c.webServer) registry.withWebServer();
    if (c.routes) registry.withRoutes();
    if (c.model) registry.withModel();
    AppComposition composition(registry.manager, group());
    try {
      group().run(composition.makeWebServer());
      ADD_FAILURE() << "no error";
    } catch (const halvex::DomainError& error) {
      EXPECT_EQ(error.domain(), c.domain);
      EXPECT_EQ(error.code(), c.code);
      EXPECT_EQ(error.description(), c.description);
      if (c.description) {
        EXPECT_STREQ(error.what(), c.description->c_str());
      }
    }
    // The router step ran (and made the protocol) only when its providers were there.
    if (registry.routes) {
      EXPECT_EQ(registry.routes->openAIProtoocl() != nullptr, c.protocolMade);
    }
    // Composing must not run a chat turn, even when it gets as far as the router.
    if (registry.model) {
      EXPECT_TRUE(registry.model->calls().empty());
    }
  }
}

TEST_F(AppCompositionTest, FindModelProviderTakesTheFirstRegistered) {
  Registry empty;
  try {
    // The temporary composition lives until the end of the full expression, so it outlasts the
    // work that run() drives.
    group().run(AppComposition(empty.manager, group()).findModelProvider());
    ADD_FAILURE() << "no error";
  } catch (const halvex::DomainError& error) {
    EXPECT_EQ(error.domain(), "Velkora");
    EXPECT_EQ(error.code(), 101);
    EXPECT_EQ(error.description(), "LLMModelProvider not found");
  }

  Registry registry;
  // The second model comes after the routes module, so other modules in between must not affect
  // the choice.
  registry.withWebServer().withModel("first").withRoutes().withModel("second");
  auto found = group().run(AppComposition(registry.manager, group()).findModelProvider());
  // Both sides are compared as the provider base, since the module has several bases and its own
  // pointer type differs.
  EXPECT_EQ(found, std::static_pointer_cast<LLMModelProvider>(registry.model));
}

TEST_F(AppCompositionTest, RouterIsNamedAfterTheProtocolAndHoldsItsRoutesInOrder) {
  Registry registry;
  registry.withWebServer().withRoutes().withModel();
  AppComposition composition(registry.manager, group());
  auto router = group().run(composition.makeRouter());
  EXPECT_EQ(router->name(), "OpenAI");
  // Paths are kept as lists of segments, so "/v1/models" is compared as "v1", "models".
  std::vector<std::vector<std::string>> paths;
  for (const auto& route : router->routes()) {
    auto* vapor = dynamic_cast<VaporRoute*>(route.get());
    ASSERT_NE(vapor, nullptr);
    paths.push_back(vapor->path());
  }
  EXPECT_THAT(paths,
              ElementsAre(ElementsAre("v1", "chat", "completions"), ElementsAre("v1", "models")));

  // Each call builds a new router over the one protocol the module keeps.
  auto protocol = registry.routes->openAIProtoocl();
  auto again = group().run(composition.makeRouter());
  EXPECT_NE(again, router);
  EXPECT_EQ(registry.routes->openAIProtoocl(), protocol);
  EXPECT_EQ(protocol->llmProvider(), std::static_pointer_cast<LLMModelProvider>(registry.model));
}

TEST_F(AppCompositionTest, ComposedServerServesTheFirstModelProvider) {
  Registry registry;
  // The two answers differ, so the reply's text shows which model served it.
  registry.withWebServer().withRoutes().withModel("from the first").withModel("from the second");
  load(registry);
  AppComposition composition(registry.manager, group());
  auto server = group().run(composition.makeWebServer());
  EXPECT_EQ(group().run(composition.makeWebServer()), server) << "the module keeps its server";

  auto vapor = std::dynamic_pointer_cast<VaporWebServer>(server);
  ASSERT_NE(vapor, nullptr);
  EXPECT_EQ(vapor->vaporApp(), nullptr) << "composition does not start the server";
  RunningServer running(vapor);
  TestHttpClient client(running.port());
  auto reply = client.post("/v1/chat/completions",
                           R"({"model":"m","messages":[{"role":"user","content":"Hi"}]})");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(boost::json::parse(reply.body).at("choices").at(0).at("message").at("content"),
            "from the first");
  EXPECT_EQ(client.get("/v1/models").status, 200u);
  auto modules = registry.manager->modules();
  // The model added last is the last module in the list, which is how the unused one is found
  // again.
  auto second = std::dynamic_pointer_cast<ScriptedModelModule>(modules.back());
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->calls().empty());
}

}  // namespace
}  // namespace velkora
