// velkora-gateway: the OpenAI chat-completions and model-list API on 127.0.0.1,
// answered by Bedrock, without a window. Runs until SIGINT or SIGTERM.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "halvex/core/HXModuleManager.h"
#include "halvex/core/UserDefaults.h"
#include "velkora/gateway/GatewayStartup.h"
#include "velkora/gateway/OpenFileLimit.h"
#include "velkora/http/AllocatorTuning.h"
#include "velkora/http/CpuBudget.h"
#include "velkora/http/Environment.h"
#include "velkora/http/EventLoopGroup.h"
#include "velkora/log/AppendableLogManager.h"
#include "velkora/log/StandardErrorLogEcho.h"

namespace asio = boost::asio;
using namespace velkora;

namespace {

void printHelp() {
  std::cout
      << "Usage: velkora-gateway [--env NAME]\n"
         "\n"
         "Serves the OpenAI chat-completions and model-list API on 127.0.0.1, answered by\n"
         "Claude models on Amazon Bedrock:\n"
         "  POST /v1/chat/completions    GET /v1/models\n"
         "\n"
         "Settings live in "
      << halvex::UserDefaults::defaultPath("velkora").string()
      << "\n($XDG_CONFIG_HOME/velkora/defaults.json, ~/.config when unset):\n"
         "  \"WebServerModule\":  {\"port\": 8080}\n"
         "  \"AWSBedrockModule\": {\"authMethod\": \"Profile\" or \"API Key\",\n"
         "                       \"profileName\": \"<AWS profile>\", \"region\": \"us-west-2\"}\n"
         "\n"
         "To use an AWS profile, set \"authMethod\" to \"Profile\" and \"profileName\" to a\n"
         "profile of ~/.aws/config or ~/.aws/credentials (AWS_CONFIG_FILE and\n"
         "AWS_SHARED_CREDENTIALS_FILE are honoured); an empty name uses the default chain\n"
         "(AWS_ACCESS_KEY_ID/AWS_SECRET_ACCESS_KEY, then AWS_PROFILE, then \"default\").\n"
         "For SSO profiles run `aws sso login --profile <name>` first.\n"
         "With \"API Key\", the Bedrock API key is read from the desktop keyring (Secret\n"
         "Service) and requests go to us-east-1.\n"
         "\n"
         "\n"
         "--env NAME names the server's environment (development, the default,\n"
         "production or testing; dev, prod and test for short).\n"
         "\n"
         "A streamed answer (\"stream\": true) that fails before it begins is answered like a\n"
         "whole one, with its status and an OpenAI error body; one that fails after it\n"
         "began ends with an event data: {\"error\":{...}} and then data: [DONE].\n"
         "\n"
         "Requests are served by one event-loop thread per CPU the process may use (its\n"
         "CPU affinity and its control group's CPU quota, whichever is smaller);\n"
         "VELKORA_THREADS=<n> sets the number of threads instead.\n"
         "\n"
         "Log entries are written to standard error. SIGINT or SIGTERM stops the server:\n"
         "answers under way may finish for 10 s, then streams end with an error event.\n"
         "\n"
         "Tuning (milliseconds from 1 to 86400000, for troubleshooting and tests):\n"
         "  VELKORA_BEDROCK_TIMEOUT_MS  give up on a silent Bedrock after this (300000)\n"
         "  VELKORA_WRITE_TIMEOUT_MS    drop a client that accepts nothing this long (60000)\n"
         "  VELKORA_SHUTDOWN_GRACE_MS   time answers get to finish at a stop (10000)\n";
}

// Start-up without a window: register, hand out the log store, load, compose, serve.
// The modules stay with main: serving ends when a stop begins, and the answers still
// under way then write to the protocol module's log until the stop has ended them.
asio::awaitable<int> runGateway(std::shared_ptr<halvex::HXModuleManager> manager,
                                std::shared_ptr<AppendableLogManager> logStore,
                                http::EventLoopGroup& loops,
                                std::shared_ptr<WebServer>& serverOut) {
  std::shared_ptr<WebServer> server;
  try {
    server = co_await loadGatewayModules(manager, logStore, loops);
  } catch (const std::exception& error) {
    std::cout << "Error: " << error.what() << std::endl;
    co_return 1;
  }
  serverOut = server;
  try {
    co_await server->start();
  } catch (const std::exception&) {
    // Already in the log (and so on standard error) as "WebServer failed to start".
    co_return 1;
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output or error (`| head`, a log collector that restarted) makes
  // writes fail with EPIPE instead of ending the process; the writers drop the text.
  std::signal(SIGPIPE, SIG_IGN);
  velkora::http::tuneAllocatorForServing();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      printHelp();
      return 0;
    }
  }
  http::CommandLine::record(argc, argv);
  // The server reads these arguments (and VELKORA_THREADS and the tuning variables) only
  // when it starts, after the modules are loaded; a mistyped one is refused here, where
  // it can still be said.
  try {
    http::Environment::detect(http::CommandLine::arguments());
    if (const char* threads = std::getenv(std::string(http::kThreadsVariable).c_str())) {
      http::parseThreadsOverride(threads);
    }
    http::checkMillisecondsVariables();
  } catch (const std::exception& error) {
    std::cerr << "velkora-gateway: " << error.what() << " (see --help)" << std::endl;
    return 2;
  }
  halvex::UserDefaults::setApplicationName("velkora");

  auto logStore = AppendableLogManager::shared();
  StandardErrorLogEcho echo(logStore);
  raiseOpenFileLimit(*logStore);
  // The server's event loop. Declared before what runs on it, so that it is destroyed
  // after the server and the modules, and before the echo and the log store.
  http::EventLoopGroup loops;
  asio::io_context context;
  auto modules = std::make_shared<halvex::HXModuleManager>();
  std::shared_ptr<WebServer> server;
  int status = 1;

  asio::signal_set signals(context, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& error, int) {
    if (error) return;
    if (!server) {
      // Interrupted before the server existed: nothing to shut down.
      status = 0;
      context.stop();
      return;
    }
    asio::co_spawn(context, server->stop(), asio::detached);
  });

  asio::co_spawn(context, runGateway(modules, logStore, loops, server),
                 [&](std::exception_ptr error, int result) {
                   // A stop requested by a signal ends serving normally: status 0.
                   status = error ? 1 : result;
                   // The loop ends once the stop under way has finished its shutdown.
                   signals.cancel();
                 });
  context.run();
  // The server has shut down and ended the turns under way. The modules go now: the
  // Bedrock client watches its pooled connections for as long as it exists, which
  // would keep the loop from running out of work. Whatever is still left gets a moment,
  // then the loop stops, and no thread outlives main or touches the echo once it is gone.
  server.reset();
  modules.reset();
  loops.join(std::chrono::seconds(2));
  echo.flushPending();
  return status;
}
