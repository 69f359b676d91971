// velkora: the desktop application. A tray item and a settings window over the same
// gateway that velkora-gateway runs headless.

#include <QApplication>
#include <QPointer>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "halvex/core/UserDefaults.h"
#include "halvex/ui/QtMainExecutor.h"
#include "velkora/app/AppDelegate.h"
#include "velkora/app/DravikApp.h"
#include "velkora/app/RestartApplication.h"
#include "velkora/app/SettingsProblems.h"
#include "velkora/app/SingleInstance.h"
#include "velkora/app/VersionText.h"
#include "velkora/gateway/OpenFileLimit.h"
#include "velkora/http/AllocatorTuning.h"
#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/log/AppendableLogManager.h"

namespace asio = boost::asio;
using namespace velkora;

namespace {

void printHelp() {
  std::cout << "Usage: velkora [--env NAME] [Qt options]\n"
               "\n"
               "The desktop application: a tray item and a settings window over the OpenAI\n"
               "chat-completions and model-list API that it serves on 127.0.0.1, answered by\n"
               "Claude models on Amazon Bedrock. Launching it while it runs brings its window\n"
               "back. Settings live in "
            << halvex::UserDefaults::defaultPath("velkora").string()
            << ";\nvelkora-gateway --help describes them and serves the same API without a\n"
               "window.\n"
               "\n"
               "--env NAME names the server's environment (development, the default,\n"
               "production or testing; dev, prod and test for short).\n"
               "--version prints the version.\n"
               "\n"
               "Quit (tray menu), SIGINT, SIGTERM or SIGHUP ends it: answers under way may\n"
               "finish first.\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed console pipe fails writes, never the process
  // Answered before Qt is started, so they need no display.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      printHelp();
      return 0;
    }
    if (argument == "--version") {
      std::cout << "velkora " << app::applicationVersionText() << std::endl;
      return 0;
    }
  }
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
  app::reportSettingsProblemsTo(AppendableLogManager::shared());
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

  // SIGINT, SIGTERM and SIGHUP (the session ending) end the application as "Quit" does.
  // They are taken on a thread of their own: the server's loop may be held up by start-up
  // work (a keyring that does not answer). Never destroyed, like the loop.
  static asio::io_context& signalContext = *new asio::io_context();
  asio::signal_set stopSignals(signalContext, SIGINT, SIGTERM, SIGHUP);
  QPointer<app::DravikApp> target(&velkoraApp);
  stopSignals.async_wait([target](const boost::system::error_code& error, int) {
    if (error) return;
    mainExecutor.post([target] {
      if (target) target->quit();
    });
  });
  std::thread([] { signalContext.run(); }).detach();

  velkoraApp.launch();
  const int status = application.exec();
  if (velkoraApp.isStartingUp()) {
    // Quit during start-up: the module work still under way on the loop is abandoned,
    // and nothing of it may run into what the normal end tears down.
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  stopSignals.cancel();
  return status;
}
