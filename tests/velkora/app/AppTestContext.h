#pragma once

#include <QApplication>
#include <QTest>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "halvex/core/UserDefaults.h"
#include "halvex/ui/QtMainExecutor.h"
#include "tests/support/TempDir.h"
#include "velkora/app/AppContext.h"
#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"

namespace velkora::app::testing {

// What the screens run on in a test: a settings file in a fresh folder, an event loop on
// its own thread for module work, the Qt executor for the UI thread, and a captured
// standard output (written on the UI thread only, so the test reads it safely there).
class AppTestContext {
 public:
  explicit AppTestContext(const std::string& settings = "{}")
      : thread_([this] { loop_.run(); }), executor_(qApp) {
    std::ofstream(file()) << settings;
    halvex::UserDefaults::setStandard(std::make_shared<halvex::UserDefaults>(file()));
    // The server reads its environment from the process arguments: none for tests.
    http::CommandLine::record({"velkora-app-tests"});
    context.loop = loop_.get_executor();
    static http::EventLoopGroup* const serverLoops = new http::EventLoopGroup();
    context.serverLoops = serverLoops;
    context.main = &executor_;
    context.output = &output;
    context.restartApplication = [this] { ++restarts; };
  }
  ~AppTestContext() {
    // Let posted results land before the screens they name are gone.
    QCoreApplication::processEvents();
    work_.reset();
    loop_.stop();
    thread_.join();
    QCoreApplication::processEvents();
    halvex::UserDefaults::setStandard(nullptr);
  }
  AppTestContext(const AppTestContext&) = delete;
  AppTestContext& operator=(const AppTestContext&) = delete;

  std::filesystem::path file() const { return folder_.path() / "defaults.json"; }
  std::string savedSettings() const {
    std::ifstream in(file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  AppContext context;
  std::ostringstream output;
  int restarts = 0;

 private:
  halvex::testing::TempDir folder_;
  boost::asio::io_context loop_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      loop_.get_executor()};
  std::thread thread_;
  halvex::QtMainExecutor executor_;
};

// Runs the UI thread's events until `condition` holds (a generous safety limit, then false).
inline bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
  return QTest::qWaitFor(condition, milliseconds);
}

}  // namespace velkora::app::testing
