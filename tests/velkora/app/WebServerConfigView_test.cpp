/*
 * Drives the port panel as a user would, by setting the field's text and clicking the restart
 * button, and checks what follows in the saved settings, the server's bound port, the log and the
 * text output. Most of the tests run a real gateway on the context's loop. Since that work happens
 * asynchronously, they poll with waitFor before checking results. The parser for the typed port is
 * tested first, on its own.
 */
#include "velkora/app/WebServerConfigView.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "tests/support/FakeEnv.h"
#include "tests/support/TestHttpClient.h"
#include "tests/velkora/app/AppTestContext.h"
#include "tests/velkora/app/GatewayUnderTest.h"

namespace velkora::app {
namespace {

using testing::waitFor;

TEST(PortNumberTest, WholeDecimalNumbersWithAnOptionalSignOnly) {
  // Both ends of the int64 range pass and one past the upper end fails, so overflow is rejected
  // and not wrapped. 70000 passes although no TCP port is that high: the parser judges the form of
  // the text, not the port range.
  const std::vector<std::pair<QString, std::optional<std::int64_t>>> cases = {
      {"8081", 8081},
      {"+8081", 8081},
      {"-1", -1},
      {"0", 0},
      {"70000", 70000},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"80 81", std::nullopt},
      {" 8081", std::nullopt},
      {"8081 ", std::nullopt},
      {"8081abc", std::nullopt},
      {"0x1F", std::nullopt},
      {"+-1", std::nullopt},
      {"８０８１", std::nullopt},  // full-width digits are not 0-9
  };
  for (const auto& [text, expected] : cases) {
    // toStdString() yields UTF-8, so each full-width digit reaches the parser as three bytes, none
    // of them an ASCII digit.
    EXPECT_EQ(WebServerConfigViewModel::parsePortNumber(text.toStdString()), expected)
        << text.toStdString();
  }
}

class WebServerConfigViewTest : public ::testing::Test {
 protected:
  // Built anew for each test, so every one starts from a saved port of 0 and no fixed port can
  // clash with another process.
  testing::AppTestContext app{R"({"WebServerModule":{"port":0}})"};
};

TEST_F(WebServerConfigViewTest, ShowsTheSavedPortOrKeeps8080) {
  {
    auto module = std::make_shared<WebServerModule>();  // never loaded: no settings
    WebServerConfigView view(module, app.context);
    view.show();
    // A fixed wait, since there is no change to poll for: the field has to keep its 8080 even
    // though the settings file says 0.
    QTest::qWait(50);
    EXPECT_EQ(view.portField()->text(), "8080");
    EXPECT_EQ(view.portField()->placeholderText(), "Enter port number ex)8080");
  }
  // Has to come before the module loads below, which is when the new port is picked up.
  halvex::UserDefaults::standard()->set(
      "WebServerModule", halvex::PropertyListDictionary{{"port", std::int64_t{9000}}});
  auto module = std::make_shared<WebServerModule>();
  boost::asio::co_spawn(app.context.loop, module->onModuleLoad(), boost::asio::use_future).get();
  WebServerConfigView view(module, app.context);
  view.show();
  EXPECT_TRUE(waitFor([&] { return view.portField()->text() == "9000"; }));
}

TEST_F(WebServerConfigViewTest, RestartStoresThePortAsAnIntegerAndAnswersThereAtOnce) {
  testing::GatewayUnderTest gateway(app.context);
  // The gateway's constructor spawns start() without waiting for it, so the port is bound some
  // time later.
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort().has_value(); }));
  WebServerConfigView view(gateway.webServerModule(), app.context);
  view.show();
  // Waits until the view has loaded the saved port; text set earlier could be overwritten by that
  // load.
  ASSERT_TRUE(waitFor([&] { return view.portField()->text() == "0"; }));

  // Typing alone changes nothing.
  const unsigned short port = testing::freePort();
  // The plus sign tells a stored integer from stored text: for "+50000" the settings must later
  // hold "port":50000, with neither sign nor quotes.
  view.portField()->setText("+" + QString::number(port));
  QTest::qWait(50);
  EXPECT_NE(app.savedSettings().find(R"("port":0)"), std::string::npos) << app.savedSettings();

  view.restartButton()->click();
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort() == port; }));
  EXPECT_NE(app.savedSettings().find("\"port\":" + std::to_string(port)), std::string::npos)
      << app.savedSettings();
  // A real request shows that the new port is served, not merely reported as bound.
  EXPECT_EQ(velkora::testing::TestHttpClient(port).get("/v1/models").status, 200u);
  EXPECT_EQ(app.output.str(), "");
}

TEST_F(WebServerConfigViewTest, TextThatIsNotAWholeNumberDoesNothing) {
  testing::GatewayUnderTest gateway(app.context);
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort().has_value(); }));
  // The saved port is 0, so the system chose this one; a restart would normally land on another,
  // which the comparison below would reveal.
  const auto before = gateway.server().boundPort();
  WebServerConfigView view(gateway.webServerModule(), app.context);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.portField()->text() == "0"; }));
  for (const char* text : {"", "80 81", "8081x", "-"}) {
    view.portField()->setText(text);
    view.restartButton()->click();
  }
  // Nothing announces a restart that does not happen, so this leaves time for a wrong one to show.
  QTest::qWait(300);
  EXPECT_EQ(gateway.server().boundPort(), before);
  // rfind with position 0 matches only at the start of the message, so this is a prefix test.
  EXPECT_EQ(gateway.logStore->entries().back().message.rfind("WebServer started", 0), 0u);
}

TEST_F(WebServerConfigViewTest, APortInUseEndsInRestartErrorAndTheServersOwnEntry) {
  testing::GatewayUnderTest gateway(app.context);
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort().has_value(); }));
  boost::asio::io_context context;
  // The acceptor stays open until the test ends, which keeps the port occupied while the server
  // tries to bind it.
  boost::asio::ip::tcp::acceptor taken(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = taken.local_endpoint().port();

  WebServerConfigView view(gateway.webServerModule(), app.context);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.portField()->text() == "0"; }));
  view.portField()->setText(QString::number(port));
  view.restartButton()->click();
  // Compares the whole output, so the panel may print this one line and nothing else.
  ASSERT_TRUE(waitFor([&] { return app.output.str() == "restart error\n"; })) << app.output.str();
  const auto entries = gateway.logStore->entries();
  EXPECT_EQ(entries.back().message.rfind("WebServer failed to start: ", 0), 0u)
      << entries.back().message;
  EXPECT_EQ(entries.back().level, LogLevel::error);
  // The port stays stored, for the next start.
  EXPECT_NE(app.savedSettings().find("\"port\":" + std::to_string(port)), std::string::npos);
}

// The settings file may hold every other module's settings: a store that cannot read it
// refuses the write, and the panel says so instead of losing the change silently.
TEST_F(WebServerConfigViewTest, ASaveTheStoreRefusesIsReportedAndTheServerStillRestarts) {
  testing::GatewayUnderTest gateway(app.context);
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort().has_value(); }));
  WebServerConfigView view(gateway.webServerModule(), app.context);
  view.show();
  ASSERT_TRUE(waitFor([&] { return view.portField()->text() == "0"; }));
  const std::string before = app.savedSettings();
  velkora::testing::FakeEnv env;
  env.failReads(app.file(), halvex::FileRead::State::unreadable);
  // Swapped in only after the view has loaded its port, so the failure hits the save and not the
  // load.
  halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(app.file(), env));

  const unsigned short port = testing::freePort();
  view.portField()->setText(QString::number(port));
  view.restartButton()->click();
  // The file still holds 0, so the server can only have got this port from the text typed.
  ASSERT_TRUE(waitFor([&] { return gateway.server().boundPort() == port; }));
  ASSERT_TRUE(waitFor([&] { return app.output.str().rfind("Error: ", 0) == 0; }))
      << app.output.str();
  EXPECT_EQ(app.savedSettings(), before);
  bool logged = false;
  // The restart logs entries of its own, so the error is searched for in the whole log and not
  // just at its end.
  for (const auto& entry : gateway.logStore->entries()) {
    logged |= entry.source == "WebServer" && entry.level == LogLevel::error &&
              entry.message.rfind("Error: ", 0) == 0;
  }
  EXPECT_TRUE(logged);
  // The standard store is shared by the whole process, so an ordinary one goes back before env is
  // destroyed.
  halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(app.file()));
}

}  // namespace
}  // namespace velkora::app
