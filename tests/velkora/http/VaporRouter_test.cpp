/*
 * These tests cover routes from their collection in a router, through registration on an HTTP
 * application, to answers over a loopback connection. Two helper functions build a POST route that
 * echoes its body and a GET route that returns a custom answer type, and the tests share them. The
 * custom type reaches the wire through the encoder specialization below, so its handler needs no
 * response object. The serving test registers its routes before serve() and then sends its
 * requests through a single client.
 */
#include "velkora/server/VaporRouter.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "halvex/core/DecodingError.h"
#include "tests/velkora/http/ServingApplication.h"
#include "tests/velkora/http/TestClient.h"
#include "velkora/server/VaporRouteGetImplement.h"
#include "velkora/server/VaporRoutePostImplement.h"

namespace velkora {

// An answer type of the gateway's own, turned into JSON by the framework.
struct ModelNames {
  std::vector<std::string> names;
};

}  // namespace velkora

// A specialization has to be declared before the first use that would instantiate the general
// template, so this stands ahead of the route helpers that return ModelNames.
template <>
struct velkora::http::ResponseEncoder<velkora::ModelNames> {
  static boost::asio::awaitable<Response> encode(velkora::ModelNames answer) {
    std::string body = "[";
    // The size is 1 while only the opening bracket is there, so the first name gets a bare quote
    // and later ones a comma too: [ then ["a" then ["a","b". An empty list gives [].
    for (const auto& name : answer.names) body += (body.size() > 1 ? ",\"" : "\"") + name + "\"";
    co_return Response::json(boost::beast::http::status::ok, body + "]");
  }
};

namespace velkora {
namespace {

namespace bhttp = boost::beast::http;
using http::testing::TestClient;

std::shared_ptr<VaporRoutePostImplement> chatRoute() {
  return std::make_shared<VaporRoutePostImplement>(
      std::vector<std::string>{"v1", "chat", "completions"},
      [](http::Request request) -> boost::asio::awaitable<http::Response> {
        // The handler is a coroutine, so this exception surfaces when its result is awaited; the
        // serving test expects it to arrive as a 400.
        if (request.body() == "bad")
          throw halvex::DecodingError(halvex::DecodingError::Kind::dataCorrupted, {}, "Not JSON.");
        co_return http::Response::json(bhttp::status::ok, "{\"echo\":\"" + request.body() + "\"}");
      });
}

std::shared_ptr<VaporRouteGetImplement<ModelNames>> modelsRoute() {
  return std::make_shared<VaporRouteGetImplement<ModelNames>>(
      std::vector<std::string>{"v1", "models"},
      [](http::Request) -> boost::asio::awaitable<ModelNames> {
        co_return ModelNames{{"a", "b"}};
      });
}

class PlainRoute : public WebRoute {};

TEST(VaporRouter, HoldsRoutesInOrderAddedDuplicatesIncluded) {
  VaporRouter router("OpenAI");
  EXPECT_EQ(router.name(), "OpenAI");
  EXPECT_TRUE(router.routes().empty());
  auto post = chatRoute();
  auto get = modelsRoute();
  router.add(post);
  router.add(get);
  router.add(post);
  // Shared pointers compare by identity, so this shows the router keeps the very objects it was
  // given, the repeated one included.
  EXPECT_EQ(router.routes(), (std::vector<std::shared_ptr<WebRoute>>{post, get, post}));
}

TEST(VaporRoute, CopiesShareTheHandler) {
  auto route = modelsRoute();
  VaporRouteGetImplement<ModelNames> copy = *route;
  // Equal addresses mean both routes refer to one handler object, not to two equal copies.
  EXPECT_EQ(&copy.handler(), &route->handler());
  EXPECT_EQ(copy.path(), (std::vector<std::string>{"v1", "models"}));
}

TEST(VaporRoute, RegisteringOnTwoApplicationsGivesBothTheSameRoutes) {
  VaporRouter router("OpenAI");
  router.add(chatRoute());
  router.add(modelsRoute());
  // The same route objects are registered on a fresh application in each pass, so registration
  // must not use them up.
  for (int i = 0; i < 2; ++i) {
    http::Application app(http::Environment::testing(), http::testing::testLoops(), http::Logger());
    // The router holds base pointers, and registerOn() belongs to VaporRoute; the cast gives null
    // for other kinds, which are passed over.
    for (const auto& route : router.routes())
      if (auto* vaporRoute = dynamic_cast<VaporRoute*>(route.get())) vaporRoute->registerOn(app);
    ASSERT_EQ(app.routes().size(), 2u);
    EXPECT_EQ(app.routes()[0].method, bhttp::verb::post);
    EXPECT_EQ(app.routes()[0].path, (std::vector<std::string>{"v1", "chat", "completions"}));
    EXPECT_EQ(app.routes()[1].method, bhttp::verb::get);
    EXPECT_EQ(app.routes()[1].path, (std::vector<std::string>{"v1", "models"}));
  }
}

class VaporRouteServing : public http::testing::ServingApplication {};

TEST_F(VaporRouteServing, BothRouteKindsAnswerAndHandlerFailuresPassThrough) {
  app->setDefaultMaxBodySize("10mb");
  chatRoute()->registerOn(*app);
  modelsRoute()->registerOn(*app);
  // This route is a temporary that is gone after the statement, yet /text is requested later: what
  // the application keeps must not depend on the route object.
  VaporRouteGetImplement<std::string>(
      {"text"}, [](http::Request) -> boost::asio::awaitable<std::string> { co_return "plain"; })
      .registerOn(*app);
  VaporRouteGetImplement<boost::json::value>(
      {"json"},
      [](http::Request) -> boost::asio::awaitable<boost::json::value> {
        co_return boost::json::value{{"ok", true}};
      })
      .registerOn(*app);
  serve();

  TestClient client(port());
  auto models = client.request(bhttp::verb::get, "/v1/models");
  EXPECT_EQ(models.result_int(), 200);
  EXPECT_EQ(models.body(), R"(["a","b"])");
  EXPECT_EQ(models[bhttp::field::content_type], "application/json");

  auto chat = client.request(bhttp::verb::post, "/v1/chat/completions", "hi");
  EXPECT_EQ(chat.body(), R"({"echo":"hi"})");

  auto bad = client.request(bhttp::verb::post, "/v1/chat/completions", "bad");
  EXPECT_EQ(bad.result_int(), 400);

  EXPECT_EQ(client.request(bhttp::verb::get, "/text").body(), "plain");
  EXPECT_EQ(client.request(bhttp::verb::get, "/json").body(), R"({"ok":true})");
  // The path is known but only for GET, so the answer is 405 and not 404.
  EXPECT_EQ(client.request(bhttp::verb::post, "/v1/models").result_int(), 405);
}

}  // namespace
}  // namespace velkora
