/*
 * Runs the application object inside the test process with real modules, a real Qt window and a
 * web server on a port chosen at run time. The fixture keeps the module manager, log store and
 * context it hands to the application, so a test can fill them before launch and read them
 * afterwards. The usual path is to launch, let the event loop turn until startupFinished arrives,
 * wait separately for the server's port, then quit and wait for the exit counter. The application
 * registers its own modules only into an empty manager, which lets tests preload a different set.
 * Two further tests, outside the fixture, cover the icon's contrast and the report about an
 * unreadable settings file.
 */
#include "velkora/app/DravikApp.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halvex/core/FileSecretStore.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestHttpClient.h"
#include "tests/velkora/app/AppTestContext.h"
#include "velkora/app/AWSBedrockConfigView.h"
#include "velkora/app/AppDelegate.h"
#include "velkora/app/AppIcon.h"
#include "velkora/app/KeyringWriter.h"
#include "velkora/app/SettingsProblems.h"
#include "velkora/app/WebServerConfigView.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/openai/OpenAIRouteModule.h"
#include "velkora/server/VaporWebServer.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app {
namespace {

using testing::waitFor;

// The application is a local of each test body, so it is destroyed before these members; that
// keeps the captured this in the exit callback valid. The members themselves go in reverse order
// of declaration.
class DravikAppTest : public ::testing::Test {
 protected:
  // Builds the application without launching it, so a test can attach its signal spy first. The
  // manager must be filled before launch if a test wants its own set of modules.
  std::unique_ptr<DravikApp> makeApp(
      bool trayAvailable = false,
      std::chrono::milliseconds keyringWait = KeyringWriter::defaultWait) {
    DravikApp::Dependencies dependencies;
    dependencies.keyringWait = keyringWait;
    dependencies.moduleManager = manager;
    dependencies.logManager = logStore;
    dependencies.context = app.context;
    dependencies.systemTrayAvailable = [trayAvailable] { return trayAvailable; };
    // Counts instead of ending the loop, because the test still needs it running. A second exit
    // request would show up as 2.
    dependencies.exitEventLoop = [this] { ++exits; };
    return std::make_unique<DravikApp>(std::move(dependencies));
  }
  // Flattens the entries to "source: message" in log order, so one string comparison checks both
  // parts. Levels are lost here; tests that care about them read the entries directly.
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& entry : logStore->entries())
      texts.push_back(entry.source + ": " + entry.message);
    return texts;
  }
  // Returns 0 both when there is no server of this type and when it has no bound port. The same
  // call therefore serves to wait for the start (not 0) and to prove the stop (0).
  static unsigned short port(DravikApp& dravik) {
    auto server = std::dynamic_pointer_cast<VaporWebServer>(dravik.server());
    return server && server->boundPort() ? *server->boundPort() : 0;
  }

  // Declared before the context, so the variables are set when the context is built and stay in
  // force until it is gone.
  velkora::testing::ScopedEnvironment environment{{"AWS_ACCESS_KEY_ID", "AKIDAPPTEST"},
                                                  {"AWS_SECRET_ACCESS_KEY", "app-test-secret"},
                                                  {"AWS_PROFILE", nullptr}};
  // Port 0 lets the operating system pick a free port, so tests do not collide with other
  // processes. The number really in use comes from port().
  testing::AppTestContext app{R"({"WebServerModule":{"port":0}})"};
  std::shared_ptr<halvex::HXModuleManager> manager = std::make_shared<halvex::HXModuleManager>();
  std::shared_ptr<AppendableLogManager> logStore = AppendableLogManager::make();
  int exits = 0;
};

TEST_F(DravikAppTest, StartUpRegistersLoadsComposesShowsTheSettingsAndServes) {
  auto dravik = makeApp();
  // The spy has to be connected before launch, or an early signal would be missed.
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  dravik->launch();
  // The window answers at once, under its own title: the module work happens on the loop.
  EXPECT_TRUE(dravik->isLoading());
  EXPECT_EQ(dravik->loadingMessage(), "Loading...");
  EXPECT_EQ(dravik->window()->windowTitle(), "Velkora by Quorvane");
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  EXPECT_FALSE(dravik->isLoading());

  // Registration order is part of what is checked, and the size is asserted first so that the
  // indexing below stays in range.
  const auto modules = manager->modules();
  ASSERT_EQ(modules.size(), 3u);
  EXPECT_NE(std::dynamic_pointer_cast<WebServerModule>(modules[0]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<OpenAIRouteModule>(modules[1]), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<AWSBedrockModule>(modules[2]), nullptr);

  ASSERT_NE(dravik->configurationView(), nullptr);
  EXPECT_TRUE(dravik->configurationView()->isVisible());
  EXPECT_EQ(dravik->window()->windowTitle(), "Velkora by Quorvane");
  EXPECT_EQ(dravik->window()->size(), QSize(800, 800));
  // Three modules give only two rows: the rows belong to the first and the third module, and the
  // route module in between has none.
  auto rows = dravik->configurationView()->panelRows();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_NE(rows[0]->findChild<WebServerConfigView*>(), nullptr);
  EXPECT_NE(rows[1]->findChild<AWSBedrockConfigView*>(), nullptr);
  // The console follows the panels closely (20 px below a panel, 16 above the console,
  // the layout's spacing); the height left over goes to the console.
  QApplication::processEvents();
  ConfigurationView* settings = dravik->configurationView();
  // Translates the bottom edge of the last panel into the coordinates of the settings view, so
  // that it can be compared with the console's y. With a layout spacing of 6, for example, the gap
  // may be at most 16 + 2 * 6 = 28 pixels.
  const int panelsEnd = rows[1]->mapTo(settings, QPoint(0, rows[1]->height())).y();
  EXPECT_LE(settings->console()->y() - panelsEnd, 16 + 2 * settings->layout()->spacing());

  // The end of start-up does not mean that the server is bound yet, so the port needs a wait of
  // its own.
  ASSERT_TRUE(waitFor([&] { return port(*dravik) != 0; }));
  EXPECT_EQ(velkora::testing::TestHttpClient(port(*dravik)).get("/v1/models").status, 200u);
  const auto texts = messages();
  // Without a tray the first entry says how to get the window back.
  ASSERT_GE(texts.size(), 2u);
  // This application was made without a tray, and the size check above makes front() valid.
  EXPECT_EQ(logStore->entries().front().level, LogLevel::warning);
  EXPECT_NE(std::find(texts.begin(), texts.end(), "App: All modules loaded"), texts.end());
  EXPECT_EQ(app.output.str(), "");

  // Closing the window leaves the server running; showing it again starts nothing anew.
  dravik->window()->close();
  EXPECT_EQ(velkora::testing::TestHttpClient(port(*dravik)).get("/v1/models").status, 200u);
  dravik->showSettings();
  // A start-up that wrongly began again has no event to wait for, so a fixed pause gives it time
  // to show in the counts below.
  QTest::qWait(100);
  EXPECT_EQ(finished.count(), 1);
  EXPECT_EQ(manager->modules().size(), 3u);

  // Quit stops the server before the event loop ends.
  const unsigned short served = port(*dravik);
  // The port had to be copied before this call, since port() gives 0 once the server has stopped
  // and the last check needs the old number to try a connection.
  dravik->quit();
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
  EXPECT_EQ(port(*dravik), 0);
  EXPECT_THROW(velkora::testing::TestHttpClient(served).get("/v1/models"), std::exception);
}

TEST_F(DravikAppTest, AFailedCompositionShowsTheFailureAndTheNextShowingTriesAgain) {
  // A registry that already holds modules gets none added: no web-server provider.
  manager->addModule(std::make_shared<OpenAIRouteModule>());
  manager->addModule(std::make_shared<AWSBedrockModule>());
  auto dravik = makeApp();
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  dravik->launch();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  // The signal is also sent on failure; its argument tells the two outcomes apart.
  EXPECT_FALSE(finished.at(0).at(0).toBool());
  // The loading state outlasts a failure: the same view stays up and only its text changes.
  EXPECT_TRUE(dravik->isLoading());
  EXPECT_EQ(dravik->loadingMessage(), "Failed to init application");
  EXPECT_EQ(dravik->window()->findChild<QLabel*>()->text(), "Failed to init application");
  const std::string printed = app.output.str();
  // rfind with position 0 looks at the start only, so this is a prefix test. Together with the
  // newline count it demands exactly one printed line.
  EXPECT_EQ(printed.rfind("Error: ", 0), 0u);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(dravik->server(), nullptr);
  EXPECT_EQ(dravik->viewModel(), nullptr);
  EXPECT_EQ(manager->modules().size(), 2u);

  // Reopened: the whole start-up runs again, registering nothing, and now succeeds.
  manager->addModule(std::make_shared<WebServerModule>());
  // The missing module is already registered at this point, so the retry that showSettings begins
  // finds a complete set.
  dravik->window()->close();
  dravik->showSettings();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 2; }));
  EXPECT_TRUE(finished.at(1).at(0).toBool());
  EXPECT_EQ(manager->modules().size(), 3u);
  const auto texts = messages();
  // Two entries, because the first attempt also got through loading and failed only in the
  // composition that follows it.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "App: All modules loaded"), 2);
  ASSERT_TRUE(waitFor([&] { return port(*dravik) != 0; }));
  dravik->quit();
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
}

// A module whose loading takes a while, as a slow credential source would.
class SlowModule final : public halvex::HXModule {
 public:
  // Awaiting the timer suspends this coroutine and gives the thread back to its executor. A sleep
  // would block that thread, and other work on the same loop with it.
  boost::asio::awaitable<void> onModuleLoad() override {
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor,
                                    std::chrono::milliseconds(400));
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
};

TEST_F(DravikAppTest, TheWindowKeepsAnsweringWhileModulesLoad) {
  manager->addModule(std::make_shared<WebServerModule>());
  manager->addModule(std::make_shared<OpenAIRouteModule>());
  manager->addModule(std::make_shared<AWSBedrockModule>());
  // With the manager filled in advance the application adds nothing, so the slow module is sure to
  // take part in loading.
  manager->addModule(std::make_shared<SlowModule>());
  auto dravik = makeApp();
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  // An undisturbed 10 ms timer would fire about 40 times in 400 ms. The test asks for 20, which
  // leaves room for a busy machine but still fails if loading blocks the UI thread.
  ticker.start(10);
  dravik->launch();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  // The UI thread ran its timer all through the 400 ms of loading.
  EXPECT_GE(ticks, 20);
  EXPECT_EQ(dravik->window()->findChild<QLabel*>()->text(), "Loading...");
  dravik->quit();
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
}

TEST_F(DravikAppTest, QuitDuringStartUpEndsAtOnceAndServesNothing) {
  manager->addModule(std::make_shared<WebServerModule>());
  manager->addModule(std::make_shared<OpenAIRouteModule>());
  manager->addModule(std::make_shared<AWSBedrockModule>());
  manager->addModule(std::make_shared<SlowModule>());
  auto dravik = makeApp();
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  dravik->launch();
  // No event is processed between launch and quit, so the quit is certain to fall within start-up.
  // The exit count is read right after it, again without turning the loop.
  dravik->quit();
  // Not held up by the modules still loading on the loop.
  EXPECT_EQ(exits, 1);
  // Start-up and loading are separate states: start-up ends when the modules are done, while
  // isLoading stays true below because the settings were never composed.
  EXPECT_TRUE(dravik->isStartingUp());
  // The loading's end starts nothing and does not end the loop a second time.
  ASSERT_TRUE(waitFor([&] { return !dravik->isStartingUp(); }));
  // Leaves time for a late signal or a second exit to arrive before the counts are checked.
  QTest::qWait(50);
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(dravik->isLoading());
  EXPECT_EQ(port(*dravik), 0);
}

TEST_F(DravikAppTest, AtItsSmallestTheWindowCutsNothingOffAndIsNotHeldByTheLoadingText) {
  auto dravik = makeApp();
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  dravik->launch();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  QTest::qWait(50);  // the panels are added and loaded
  QMainWindow* window = dravik->window();
  // Qt does not shrink a window below its minimum size, so asking for 1 by 1 yields the smallest
  // size the layouts allow.
  window->resize(1, 1);
  QApplication::processEvents();
  const QSize smallest = window->size();
  EXPECT_LT(smallest.width(), 800);
  EXPECT_LT(smallest.height(), 800);
  // Every control and text of the settings gets at least the room it asks for.
  int checked = 0;
  for (QWidget* widget : dravik->configurationView()->findChildren<QWidget*>()) {
    // Matching with inherits covers subclasses too, so a custom button or label counts as a
    // control.
    const bool control = widget->inherits("QLabel") || widget->inherits("QLineEdit") ||
                         widget->inherits("QComboBox") || widget->inherits("QAbstractButton");
    // isVisibleTo asks whether the widget would show along with the window, which leaves out
    // controls that are hidden in the current choice of settings.
    if (!control || !widget->isVisibleTo(window)) continue;
    ++checked;
    EXPECT_GE(widget->width(), widget->minimumSizeHint().width())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString() << " "
        << widget->property("text").toString().toStdString();
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window->rect().contains(inWindow))
        << widget->property("text").toString().toStdString();
  }
  // Without this count the loop would also pass if it had found no controls.
  EXPECT_GT(checked, 10);
  // Side by side, nothing touches its neighbour (the segments of a choice excepted).
  QList<QWidget*> shown;
  for (QWidget* widget : dravik->configurationView()->findChildren<QWidget*>()) {
    const bool control = widget->inherits("QLabel") || widget->inherits("QLineEdit") ||
                         widget->inherits("QComboBox") || widget->inherits("QAbstractButton");
    if (control && widget->isVisibleTo(window)) shown.push_back(widget);
  }
  // Positions are relative to each widget's own parent, so both sides of a comparison are first
  // brought into window coordinates.
  const auto inWindow = [&](QWidget* widget) {
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
  };
  for (QWidget* a : shown) {
    for (QWidget* b : shown) {
      const QRect left = inWindow(a);
      const QRect right = inWindow(b);
      const bool segments = a->property("checkable").toBool() && b->property("checkable").toBool();
      // Only pairs with a strictly to the left of b are measured, so no pair is measured twice.
      // Pairs that share no pixel row are skipped, as they are not side by side.
      if (a == b || segments || left.left() >= right.left() || left.bottom() < right.top() ||
          right.bottom() < left.top()) {
        continue;
      }
      // QRect::right() is the last pixel inside, left + width - 1. A control at x 10 with width 50
      // ends at 59, so its neighbour must begin at 63 or later, leaving three empty pixels between
      // them.
      EXPECT_GE(right.left() - left.right(), 4)
          << a->property("text").toString().toStdString() << " | "
          << b->property("text").toString().toStdString();
    }
  }
  dravik->quit();
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
}

TEST_F(DravikAppTest, AServerThatCannotStartStillShowsTheSettingsAndOnlyItsOwnEntry) {
  boost::asio::io_context context;
  // This constructor opens, binds and listens at once, and port 0 picks a free port. The acceptor
  // is declared before the application and so outlives it, keeping the port occupied throughout.
  boost::asio::ip::tcp::acceptor taken(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  // Replaces the fixture's port 0 with the occupied port. It has to happen before launch, so that
  // the server is configured with it.
  halvex::UserDefaults::standard()->set(
      "WebServerModule",
      halvex::PropertyListDictionary{{"port", std::int64_t{taken.local_endpoint().port()}}});
  auto dravik = makeApp();
  QSignalSpy finished(dravik.get(), &DravikApp::startupFinished);
  dravik->launch();
  ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }));
  // A server that cannot bind does not count as a failed start-up.
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  // The panels' own entries (the secret store's choice) may come before or after it.
  ASSERT_TRUE(waitFor([&] {
    const auto entries = logStore->entries();
    return std::any_of(entries.begin(), entries.end(),
                       [](const LogEntry& entry) { return entry.source == "WebServer"; });
  }));
  // Each entry from the server must be the failure, so a message claiming a successful start would
  // fail here as well.
  for (const auto& entry : logStore->entries()) {
    if (entry.source == "WebServer") {
      EXPECT_EQ(entry.message.rfind("WebServer failed to start: ", 0), 0u) << entry.message;
    }
  }
  EXPECT_EQ(app.output.str(), "");
  EXPECT_NE(dravik->configurationView(), nullptr);
}

TEST_F(DravikAppTest, ReopenBringsBackAClosedWindowAndLeavesAVisibleOneAlone) {
  QWidget first;
  QWidget second;
  QList<QWidget*> windows{&first, &second};
  EXPECT_FALSE(AppDelegate::hasVisibleWindows(windows));
  // With the flag false every window in the list is shown; with true, further down, the hidden one
  // stays hidden. The result is true in both cases.
  EXPECT_TRUE(AppDelegate::applicationShouldHandleReopen(windows, false));
  EXPECT_TRUE(first.isVisible());
  EXPECT_TRUE(second.isVisible());

  second.hide();
  EXPECT_TRUE(AppDelegate::hasVisibleWindows(windows));
  EXPECT_TRUE(AppDelegate::applicationShouldHandleReopen(windows, true));
  EXPECT_FALSE(second.isVisible());
  // The application has to survive the closing of its last window, since the server goes on
  // running without one.
  EXPECT_FALSE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(DravikAppTest, ReopenAndSettingsCountOnlyTheApplicationsWindowsAndRestoreAMinimizedOne) {
  auto dravik = makeApp();
  // There is no wait for start-up here: the window exists and can be shown as soon as launch
  // returns.
  dravik->launch();
  QMainWindow* window = dravik->window();
  // Stands for the X11 tray icon: a visible top-level widget that is not a window of ours.
  QWidget trayIconWidget;
  // If this widget were counted, the application would seem to have a visible window and might
  // leave its own one closed.
  trayIconWidget.show();

  const std::vector<std::pair<std::string, std::function<void()>>> ways{
      {"reopen", [&] { dravik->reopen(); }}, {"Settings", [&] { dravik->showSettings(); }}};
  // Both ways go through closing and minimizing in turn. The two cases differ: a closed window is
  // not visible, while a minimized one has to lose that state as well.
  for (const auto& [name, bringBack] : ways) {
    window->close();
    bringBack();
    EXPECT_TRUE(window->isVisible()) << name << " after closing";
    window->showMinimized();
    bringBack();
    EXPECT_TRUE(window->isVisible()) << name << " after minimizing";
    EXPECT_FALSE(window->isMinimized()) << name;
  }
  // A maximized window comes back maximized.
  window->showMaximized();
  // Adds the minimized bit and keeps the maximized one. Bringing the window back must clear only
  // the former; a plain return to the normal state would lose the maximized size.
  window->setWindowState(window->windowState() | Qt::WindowMinimized);
  dravik->reopen();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isMaximized());
}

TEST_F(DravikAppTest, TheTrayIsMadeEvenWithoutAHostSoThatALaterHostShowsIt) {
  auto dravik = makeApp(/*trayAvailable=*/false);
  dravik->launch();
  ASSERT_NE(dravik->tray(), nullptr);
  // For a tray icon this tells whether it has been asked to show, not whether a tray is there to
  // display it.
  EXPECT_TRUE(dravik->tray()->trayIcon()->isVisible());
  EXPECT_EQ(logStore->entries().front().level, LogLevel::warning);
}

// The tray icon stands out from a dark panel as from a light one.
TEST(AppIconTest, ShowsOnDarkAndLightPanelsAlike) {
  const QPixmap icon = makeAppIcon().pixmap(22, 22);
  ASSERT_EQ(icon.size(), QSize(22, 22));
  for (const QColor panel : {QColor(0x30, 0x30, 0x30), QColor(0xf0, 0xf0, 0xf0)}) {
    // This format has no alpha, so drawing blends the icon into the panel colour. Fully
    // transparent pixels keep the panel's grey and differ from it by 0.
    QImage image(22, 22, QImage::Format_RGB32);
    image.fill(panel);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, icon);
    // The painter must let go of the image before its pixels are read.
    painter.end();
    int standingOut = 0;
    for (int y = 0; y < 22; ++y) {
      for (int x = 0; x < 22; ++x) {
        // The panels have grey values 48 and 240. A pixel therefore counts on the dark one only
        // above 168 and on the light one only below 120, so the icon needs both light and dark
        // parts.
        if (std::abs(qGray(image.pixel(x, y)) - qGray(panel.rgb())) > 120) ++standingOut;
      }
    }
    // More than 40 of the 22 * 22 = 484 pixels must stand out on each panel.
    EXPECT_GT(standingOut, 40) << panel.name().toStdString();
  }
}

TEST(SettingsProblemsTest, ACorruptSettingsFileIsAWarningInTheConsole) {
  testing::AppTestContext app{"{ not json"};
  auto logs = AppendableLogManager::make();
  // The reporter has to be in place before the settings are read below, so that the problem
  // reaches this log.
  reportSettingsProblemsTo(logs);
  EXPECT_FALSE(halvex::UserDefaults::standard()->object("WebServerModule"));
  // The reporter is set through a static function and would outlast this test, so it is taken out
  // before other tests use the settings.
  halvex::UserDefaults::setProblemReporter(nullptr);
  ASSERT_EQ(logs->entries().size(), 1u);
  const LogEntry entry = logs->entries().front();
  EXPECT_EQ(entry.level, LogLevel::warning);
  EXPECT_EQ(entry.source, "App");
  // Only the beginning of the new file name is compared; what follows the last hyphen is left
  // open.
  EXPECT_NE(entry.message.find("moved aside to " + app.file().string() + ".corrupt-"),
            std::string::npos)
      << entry.message;
}

TEST_F(DravikAppTest, TrayOffersSettingsAndQuit) {
  auto dravik = makeApp(/*trayAvailable=*/true);
  dravik->launch();
  ASSERT_NE(dravik->tray(), nullptr);
  EXPECT_EQ(dravik->tray()->trayIcon()->toolTip(), "Velkora");
  const auto actions = dravik->tray()->menu()->actions();
  // The separator is an action too, which makes three for two usable entries.
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), "Settings");
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), "Quit");
  // No warning entry when there is a tray.
  for (const auto& entry : logStore->entries())
    EXPECT_NE(entry.level, LogLevel::warning) << entry.message;

  dravik->window()->close();
  actions[0]->trigger();
  EXPECT_TRUE(dravik->window()->isVisible());
  // A quit during start-up ends at once, so the server must be up first for the quitting message
  // to have a reason to appear.
  ASSERT_TRUE(waitFor([&] { return !dravik->isLoading() && port(*dravik) != 0; }));
  actions[2]->trigger();
  // The window says why it is still there while the server lets answers finish.
  EXPECT_EQ(dravik->window()->statusBar()->currentMessage(), DravikApp::quittingText);
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
}

// A keyring that takes no write until released, as a stopped daemon. Thread-safe.
class StuckSecretStore final : public halvex::SecretStore {
 public:
  std::optional<std::string> read(const std::string&) override { return std::nullopt; }
  // Blocks the calling thread until release. The wait gives up the mutex meanwhile, so release and
  // further writes can enter. The predicate handles spurious wake-ups and also lets a write that
  // comes after the release pass straight through.
  void write(const std::string& account, const std::string& secret) override {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return free_; });
    secrets_[account] = secret;
  }
  void remove(const std::string&) override {}
  // The inner scope drops the lock before notifying, so woken writers do not run straight into a
  // mutex that is still held. There is no way back to the stuck state.
  void release() {
    {
      std::lock_guard lock(mutex_);
      free_ = true;
    }
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  // Read and written only under mutex_.
  bool free_ = false;
  std::map<std::string, std::string> secrets_;
};

TEST_F(DravikAppTest, QuitWaitsForTheKeyringOnlySoLongThenKeepsTheTypedKeyInTheFallbackFile) {
  // This method of authentication is what makes the key field visible, as asserted before typing.
  halvex::UserDefaults::standard()->set(
      "AWSBedrockModule", halvex::PropertyListDictionary{{"authMethod", std::string("API Key")},
                                                         {"region", std::string("us-east-1")}});
  // The guard below holds a null pointer, but shared_ptr runs a custom deleter even then. It is
  // declared before the application, so the application is destroyed first, while the write is
  // still stuck.
  auto keyring = std::make_shared<StuckSecretStore>();
  // Released at the end whatever happens, so its writer thread ends.
  const std::shared_ptr<void> release(nullptr, [keyring](void*) { keyring->release(); });
  AWSBedrockModule::Dependencies bedrock;
  // Hands out the same store on each call, so the test keeps hold of the one it must release.
  bedrock.makeSecretStore = [keyring] { return halvex::SecretStoreChoice{keyring, std::nullopt}; };
  manager->addModule(std::make_shared<WebServerModule>());
  manager->addModule(std::make_shared<OpenAIRouteModule>());
  manager->addModule(std::make_shared<AWSBedrockModule>(std::move(bedrock)));
  // A short wait keeps the test fast, and the same 300 ms appears in the message checked below.
  auto dravik = makeApp(false, std::chrono::milliseconds(300));
  dravik->launch();
  AWSBedrockConfigView* panel = nullptr;
  // The panel does not exist until the modules are loaded, so it is looked up again on each try.
  // Its settings must be loaded and the server bound before typing and quitting are meaningful.
  ASSERT_TRUE(waitFor([&] {
    panel = dravik->window()->findChild<AWSBedrockConfigView*>();
    return panel != nullptr && panel->viewModel().isLoaded() && port(*dravik) != 0;
  }));
  ASSERT_TRUE(panel->apiKeyField()->isVisibleTo(dravik->window()));
  // Each keystroke is a write; the first is stuck in the keyring.
  QTest::keyClicks(panel->apiKeyField(), "typed-key");
  // Gives the first write time to reach the keyring and block there.
  QTest::qWait(50);

  dravik->quit();
  EXPECT_EQ(dravik->window()->statusBar()->currentMessage().toStdString(),
            DravikApp::keyringQuittingText);
  ASSERT_TRUE(waitFor([&] { return exits == 1; }));
  // The file must hold all nine characters. The stuck write carries only the first keystroke, so
  // the text saved has to be the latest one and not the one in progress.
  EXPECT_EQ(
      halvex::FileSecretStore(KeyringWriter::fallbackFile()).read(AWSBedrockModule::kSecretAccount),
      "typed-key");
  // Besides the file, a setting records that a key is being kept there.
  EXPECT_EQ(halvex::UserDefaults::standard()->object(KeyringWriter::keptKeySetting),
            halvex::PropertyListValue(true));
  const std::string said =
      "App: The keyring did not save the API key within 300 ms: it is kept in " +
      KeyringWriter::fallbackFile().string();
  const auto texts = messages();
  // A prefix match, so the entry may go on after the file path.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                          [&](const std::string& text) { return text.rfind(said, 0) == 0; }));
  // Dropping five characters removes "App: ", which messages() puts in front, before the same text
  // is looked for in the printed output.
  EXPECT_NE(app.output.str().find(said.substr(5)), std::string::npos) << app.output.str();
  // The typed key itself must not appear in what is printed.
  EXPECT_EQ(app.output.str().find("typed-key"), std::string::npos);
}

}  // namespace
}  // namespace velkora::app
