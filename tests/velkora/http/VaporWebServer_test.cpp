/*
 * A web server is driven through its whole life here: start, stop, restart on another port, and
 * starts that fail. Starts and restarts run as futures on a shared event loop group, because a
 * successful start completes only once its server has stopped. Tests follow progress through the
 * log: a subscription wakes waitFor(), which returns when enough entries with a prefix are held,
 * and only then is the bound port read and used. Teardown has to stop the server before it waits
 * for the futures.
 */
#include "velkora/server/VaporWebServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>

#include "halvex/core/DomainError.h"
#include "tests/velkora/http/ServingApplication.h"
#include "tests/velkora/http/TestClient.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/server/VaporRouteGetImplement.h"
#include "velkora/server/VaporRoutePostImplement.h"
#include "velkora/server/VaporRouter.h"

namespace velkora {
namespace {

namespace bhttp = boost::beast::http;
using http::testing::connectionRefused;
using http::testing::TestClient;
using ::testing::ElementsAre;

// Stands for a configuration that is not a VaporWebServerConfig, to reach the fallback port.
class OtherConfiguration : public WebServerConfiguration {};
// A route that is no VaporRoute, so the server has nothing to register for it.
class PlainRoute : public WebRoute {};

// A port that was free a moment ago (bound to port 0, then released).
unsigned short freePort() {
  boost::asio::io_context io;
  // This constructor opens, binds and listens at once, so the system has already replaced port 0
  // by a real number when local_endpoint() is read.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

std::string started(unsigned short port) {
  return "WebServer started: 127.0.0.1:" + std::to_string(port);
}

class VaporWebServerTest : public ::testing::Test {
 protected:
  VaporWebServerTest() {
    http::CommandLine::record({"velkora-gateway-tests"});
    router->add(std::make_shared<VaporRouteGetImplement<std::string>>(
        std::vector<std::string>{"v1", "models"},
        [](http::Request) -> boost::asio::awaitable<std::string> { co_return "models"; }));
    router->add(std::make_shared<PlainRoute>());
    router->add(std::make_shared<VaporRoutePostImplement>(
        std::vector<std::string>{"v1", "chat", "completions"},
        [](http::Request request) -> boost::asio::awaitable<http::Response> {
          // Answers with the body's length, so a test can tell that the body arrived: "abc" gives
          // "3".
          co_return http::Response::text(bhttp::status::ok, std::to_string(request.body().size()));
        }));
    // The mutex guards no data, as the entries live in the store. Locking it before notifying
    // keeps the wake-up from falling between a waiter's check of the log and its going to sleep,
    // where it would be lost.
    subscription = logs->subscribe([this](const LogChange&) {
      std::lock_guard lock(mutex);
      changed.notify_all();
    });
  }

  // Stopping comes first, since the future of a running start would otherwise never become ready.
  // A future whose get() was called is no longer valid and is skipped. wait() is used because
  // get() would rethrow a failed start's exception out of a destructor.
  ~VaporWebServerTest() override {
    if (server) group.run(server->stop());
    for (auto& running : starts)
      if (running.valid()) running.wait();
  }

  void make(std::shared_ptr<const WebServerConfiguration> configuration) {
    server = std::make_unique<VaporWebServer>(router, std::move(configuration), logs, group);
  }
  // Takes an int so that values outside the port range reach the server unchanged.
  void make(int port) { make(std::make_shared<VaporWebServerConfig>(port)); }

  // The future is kept in the fixture so that teardown can wait for the start to end before the
  // server is destroyed.
  std::future<void>& startInBackground() {
    return starts.emplace_back(group.spawn(server->start()));
  }
  std::future<void>& restartInBackground(
      std::shared_ptr<const WebServerConfiguration> configuration) {
    return starts.emplace_back(group.spawn(server->restart(std::move(configuration))));
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> all;
    for (const auto& entry : logs->entries()) all.push_back(entry.message);
    return all;
  }

  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    // rfind() with position 0 can match only at the very beginning, so this is a starts-with test
    // whose result is added as 0 or 1.
    for (const auto& message : messages()) n += message.rfind(prefix, 0) == 0;
    return n;
  }

  // Waits for the log store to hold `n` entries starting with `prefix`; the limit only
  // keeps a broken server from hanging the suite.
  void waitFor(const std::string& prefix, std::size_t n = 1) {
    // `n` counts from the beginning of the log, not from this call, so the second start is awaited
    // with 2. The condition is also checked before sleeping, so an entry that is already there is
    // enough.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return count(prefix) >= n; }))
        << "no \"" << prefix << "\" entry";
  }

  http::EventLoopGroup& group = http::testing::testLoops();
  std::shared_ptr<AppendableLogManager> logs = AppendableLogManager::make();
  std::shared_ptr<VaporRouter> router = std::make_shared<VaporRouter>("OpenAI");
  std::unique_ptr<VaporWebServer> server;
  std::deque<std::future<void>> starts;  // stable references
  std::mutex mutex;
  std::condition_variable changed;
  // Declared after the mutex and the condition variable its callback uses, and therefore destroyed
  // before them.
  AppendableLogManager::Subscription subscription;
};

TEST_F(VaporWebServerTest, StartLogsTheBoundAddressServesTheRoutesAndStopEndsIt) {
  make(0);
  auto& running = startInBackground();
  waitFor("WebServer started: ");
  const unsigned short port = server->boundPort().value();
  EXPECT_THAT(messages(), ElementsAre(started(port)));
  EXPECT_EQ(logs->entries()[0].source, "WebServer");
  EXPECT_EQ(logs->entries()[0].level, LogLevel::info);
  // 10 × 1024 × 1024 bytes.
  EXPECT_EQ(server->vaporApp()->defaultMaxBodySize(), 10485760u);
  EXPECT_EQ(server->vaporApp()->routes().size(), 2u);  // the plain route is skipped

  TestClient client(port);
  EXPECT_EQ(client.request(bhttp::verb::get, "/v1/models").body(), "models");
  EXPECT_EQ(client.request(bhttp::verb::post, "/v1/chat/completions", "abc").body(), "3");

  group.run(server->stop());
  // Returns because the stop ended the start, and would rethrow if the start had failed.
  running.get();
  EXPECT_THAT(messages(), ElementsAre(started(port), "WebServer stopped"));
  EXPECT_EQ(server->vaporApp(), nullptr);
  EXPECT_TRUE(connectionRefused(port));
}

TEST_F(VaporWebServerTest, RestartMovesToTheNewPortAndWithoutConfigurationKeepsIt) {
  make(0);
  auto& first = startInBackground();
  waitFor("WebServer started: ");
  const unsigned short oldPort = server->boundPort().value();
  // Picked while the first server still listens, so the system cannot hand out the old port again.
  const unsigned short newPort = freePort();

  restartInBackground(std::make_shared<VaporWebServerConfig>(newPort));
  waitFor("WebServer started: ", 2);
  first.get();  // the first start completes once its server stopped
  EXPECT_TRUE(connectionRefused(oldPort));
  EXPECT_EQ(TestClient(newPort).request(bhttp::verb::get, "/v1/models").body(), "models");
  EXPECT_THAT(messages(), ElementsAre(started(oldPort), "WebServer stopped", started(newPort)));
  EXPECT_EQ(server->conf()->port, newPort);

  // A null configuration leaves the current one in place. The same port is bound again, which
  // works only after the previous listener has let go of it.
  restartInBackground(nullptr);
  waitFor("WebServer started: ", 3);
  EXPECT_EQ(server->boundPort(), newPort);
  EXPECT_EQ(TestClient(newPort).request(bhttp::verb::get, "/v1/models").body(), "models");
}

TEST_F(VaporWebServerTest, StopBeforeStartDoesNothingAndLogsNothing) {
  make(0);
  group.run(server->stop());
  EXPECT_TRUE(logs->entries().empty());
  EXPECT_EQ(server->vaporApp(), nullptr);
}

TEST_F(VaporWebServerTest, RegisteringRoutesWithoutAnApplicationFails) {
  make(0);
  // Caught by hand because the error's domain, code and text are all checked.
  try {
    server->registerRoutes();
    FAIL() << "registered";
  } catch (const halvex::DomainError& error) {
    EXPECT_EQ(error.domain(), "VaporWebServer");
    EXPECT_EQ(error.code(), 600);
    EXPECT_EQ(std::string(error.what()), "Vapor app is not ready yet. Try again later.");
  }
}

TEST_F(VaporWebServerTest, PortInUseLogsAnErrorFailsTheStartAndALaterRestartWorks) {
  boost::asio::io_context io;
  // Stays open to the end of the test, so the port remains taken and the later restart needs a
  // configuration of its own.
  boost::asio::ip::tcp::acceptor occupant(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const unsigned short taken = occupant.local_endpoint().port();
  make(taken);
  EXPECT_THROW(group.run(server->start()), std::runtime_error);
  ASSERT_EQ(logs->entries().size(), 1u);
  EXPECT_EQ(logs->entries()[0].level, LogLevel::error);
  EXPECT_EQ(logs->entries()[0].source, "WebServer");
  EXPECT_EQ(logs->entries()[0].message, "WebServer failed to start: Cannot listen on 127.0.0.1:" +
                                            std::to_string(taken) + ": Address already in use");

  restartInBackground(std::make_shared<VaporWebServerConfig>(0));
  waitFor("WebServer started: ");
  EXPECT_EQ(TestClient(server->boundPort().value()).request(bhttp::verb::get, "/v1/models").body(),
            "models");
}

TEST_F(VaporWebServerTest, PortsOutsideTheRangeFailInsteadOfWrappingAround) {
  // Cut to 16 bits these would become 0, 8080 and 65535, all of them usable ports, so a silent
  // conversion would start a server in the wrong place.
  for (int port : {65536, 65536 + 8080, -1}) {
    SCOPED_TRACE(port);
    // Each pass begins with an empty log, so the comparison below sees only this port's entry.
    logs->clear();
    make(port);
    EXPECT_THROW(group.run(server->start()), std::invalid_argument);
    EXPECT_THAT(messages(), ElementsAre("WebServer failed to start: Port " + std::to_string(port) +
                                        " is outside the range 0-65535"));
    EXPECT_EQ(server->boundPort(), std::nullopt);
  }
}

TEST_F(VaporWebServerTest, AConfigurationOfAnotherKindMeansPort8080) {
  make(std::make_shared<OtherConfiguration>());
  EXPECT_EQ(server->conf(), std::nullopt);
  auto& running = startInBackground();
  // The port may be busy on this machine; either way the attempt names 8080.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return !logs->entries().empty(); }));
  // The log callback takes this mutex. Holding it while running.get() waits could block the thread
  // that has to finish the start.
  lock.unlock();
  const std::string first = messages()[0];
  EXPECT_TRUE(first == started(8080) ||
              first.rfind("WebServer failed to start: Cannot listen on 127.0.0.1:8080: ", 0) == 0)
      << first;
  // Only a failed start is collected here. After a successful one get() would wait for the stop,
  // which comes in the fixture's destructor.
  if (first != started(8080)) {
    EXPECT_THROW(running.get(), std::runtime_error);
  }
}

TEST_F(VaporWebServerTest, QuickRestartsNeverServeTwiceAtOnceAndEndOnTheLastPort) {
  make(0);
  startInBackground();
  waitFor("WebServer started: ");
  const unsigned short first = server->boundPort().value();
  const unsigned short a = freePort();
  unsigned short b = freePort();
  while (b == a) b = freePort();

  // The second restart is requested without waiting for the first to come up. Three start entries
  // are expected in all: the original, `a` and `b`.
  restartInBackground(std::make_shared<VaporWebServerConfig>(a));
  restartInBackground(std::make_shared<VaporWebServerConfig>(b));
  waitFor("WebServer started: ", 3);

  // Every start after the first follows a stop: never two applications at once.
  const auto all = messages();
  // Start, stop, start, stop, start: the starts sit at the even indexes 0, 2 and 4.
  ASSERT_EQ(all.size(), 5u);
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(all[i].rfind(i % 2 == 0 ? "WebServer started: " : "WebServer stopped", 0), 0u)
        << all[i];
  EXPECT_EQ(all.back(), started(b));
  EXPECT_EQ(server->boundPort(), b);
  EXPECT_EQ(TestClient(b).request(bhttp::verb::get, "/v1/models").body(), "models");
  EXPECT_TRUE(connectionRefused(first));
  EXPECT_TRUE(connectionRefused(a));
}

}  // namespace
}  // namespace velkora
