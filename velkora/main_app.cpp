// velkora: the desktop application. A tray item and a settings window over the same
// gateway that velkora-gateway runs headless.

#include <QApplication>
#include <QPointer>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "halvex/core/UserDefaults.h"
#include "halvex/ui/QtMainExecutor.h"
#include "velkora/app/AppDelegate.h"
#include "velkora/app/DravikApp.h"
#include "velkora/app/RestartApplication.h"
#include "velkora/app/SingleInstance.h"
#include "velkora/gateway/AppendableLogManager.h"
#include "velkora/gateway/OpenFileLimit.h"
#include "velkora/http/AllocatorTuning.h"
#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"

namespace asio = boost::asio;
using namespace velkora;

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed console pipe fails writes, never the process
  velkora::http::tuneAllocatorForServing();
  // A restart passes on every argument, Qt's own included.
  const std::vector<std::string> launchArguments(argv + 1, argv + argc);
  QApplication application(argc, argv);
  // Qt has taken its own arguments out of argv; the rest are the server's.
  std::vector<std::string> arguments(argv, argv + argc);
  http::CommandLine::record(arguments);
  try {
    http::Environment::detect(arguments);
  } catch (const std::exception& error) {
    std::cerr << "velkora: " << error.what() << std::endl;
    return 2;
  }
  QApplication::setApplicationName("velkora");
  QApplication::setQuitOnLastWindowClosed(
      app::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

  app::SingleInstance instance(app::SingleInstance::defaultSocketPath());
  switch (instance.claim()) {
    case app::SingleInstance::Claim::running:
      break;
    case app::SingleInstance::Claim::reopenSent:
      return 0;
    case app::SingleInstance::Claim::unreachable:
      std::cerr << "velkora: another instance holds "
                << app::SingleInstance::defaultSocketPath().toStdString()
                << ".lock but does not answer" << std::endl;
      return 1;
  }
  halvex::UserDefaults::setApplicationName("velkora");
  raiseOpenFileLimit(*AppendableLogManager::shared());

  // Module work is awaited on the server's event loop, one operation after another.
  // Never destroyed: Qt's objects and the application's state are torn down while
  // work the quit did not wait for may still be running on these threads.
  static http::EventLoopGroup& loop = *new http::EventLoopGroup();
  static halvex::QtMainExecutor& mainExecutor = *new halvex::QtMainExecutor(&application);

  app::DravikApp* dravik = nullptr;
  app::AppContext context;
  context.loop = asio::make_strand(loop.context());
  context.serverLoops = &loop;
  context.main = &mainExecutor;
  context.restartApplication = [&dravik, launchArguments] {
    app::restartApplication(app::currentExecutable(), launchArguments, app::spawnDetached,
                            [&dravik] { dravik->quit(); });
  };

  app::DravikApp::Dependencies dependencies;
  dependencies.context = context;
  app::DravikApp velkoraApp(std::move(dependencies));
  dravik = &velkoraApp;
  QObject::connect(&instance, &app::SingleInstance::reopenRequested, &velkoraApp,
                   &app::DravikApp::reopen);
  // A restarted instance, one second from now, must find the claim free even when this
  // one still waits for open streams to end.
  QObject::connect(&velkoraApp, &app::DravikApp::quitting, &instance,
                   &app::SingleInstance::release);

  // SIGINT and SIGTERM end the application as "Quit" does.
  asio::signal_set stopSignals(loop.context(), SIGINT, SIGTERM);
  QPointer<app::DravikApp> target(&velkoraApp);
  stopSignals.async_wait([target](const boost::system::error_code& error, int) {
    if (error) return;
    mainExecutor.post([target] {
      if (target) target->quit();
    });
  });

  velkoraApp.launch();
  const int status = application.exec();
  stopSignals.cancel();
  return status;
}
