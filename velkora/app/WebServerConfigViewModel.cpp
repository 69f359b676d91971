/*
 * Keeps the port as text and converts it only at the edges: load() turns the saved integer into
 * text, and restartWebServer() parses the text back before any work starts. Both hand a coroutine
 * to the context and deal with its result in a completion handler. The coroutines hold the module
 * by shared pointer, so they do not depend on the view model's lifetime.
 */
#include "velkora/app/WebServerConfigViewModel.h"

#include <charconv>
#include <ostream>

#include "velkora/app/SaveSettings.h"

namespace velkora::app {
namespace {

boost::asio::awaitable<std::optional<std::int64_t>> savedPort(
    std::shared_ptr<WebServerModule> module) {
  auto configuration = module->configuration();
  if (!configuration) co_return std::nullopt;
  auto entries = configuration->entries();
  auto port = entries.find("port");
  if (port == entries.end()) co_return std::nullopt;
  co_return port->second.asInteger();
}

boost::asio::awaitable<void> storeAndRestart(std::shared_ptr<WebServerModule> module,
                                             std::int64_t port, AppContext context) {
  if (auto configuration = module->configuration()) {
    configuration->updateEntry("port", port);
    // Fetched again after the update, so that the entries saved are the current ones, the new port
    // among them.
    if (auto current = module->configuration()) {
      // A refused write is reported inside saveSettings() and does not throw here, so the restart
      // still follows.
      co_await saveSettings(module, *module, "WebServer", current->entries(), context);
    }
  }
  // Completes only when the restarted server stops again (the next restart or the end).
  co_await module->restart();
}

}  // namespace

WebServerConfigViewModel::WebServerConfigViewModel(std::shared_ptr<WebServerModule> module,
                                                   AppContext context)
    : module_(std::move(module)), context_(std::move(context)) {}

// "+8080" gives 8080; "", "-", "80a" and " 80" give nothing, and neither does 9223372036854775808,
// one past the largest value. The plus sign is dropped because std::from_chars does not accept it.
std::optional<std::int64_t> WebServerConfigViewModel::parsePortNumber(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value fits.
  const std::string withSign = (negative ? "-" : "") + std::string(rest);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(withSign.data(), withSign.data() + withSign.size(), value);
  if (error != std::errc() || end != withSign.data() + withSign.size()) return std::nullopt;
  return value;
}

void WebServerConfigViewModel::load(std::function<void()> loaded) {
  // The weak pointer expires with the view model, which owns self_, so the handler can tell that
  // it is gone.
  std::weak_ptr<WebServerConfigViewModel*> alive = self_;
  context_.then(savedPort(module_),
                [alive, loaded = std::move(loaded)](std::exception_ptr error,
                                                    std::optional<std::int64_t> port) {
                  auto self = alive.lock();
                  // On an error or with no saved port the present text stays, "8080" if nothing
                  // has replaced it.
                  if (!self || error || !port) return;
                  (*self)->portNumber_ = std::to_string(*port);
                  if (loaded) loaded();
                });
}

bool WebServerConfigViewModel::restartWebServer() {
  const auto port = parsePortNumber(portNumber_);
  if (!port) return false;
  // The handler takes the stream and not `this`, since it may run long after the view model is
  // gone.
  std::ostream* output = &context_.out();
  // Nothing waits for this: it stays suspended while the restarted server serves.
  context_.then(storeAndRestart(module_, *port, context_), [output](std::exception_ptr error) {
    if (error) *output << "restart error" << std::endl;
  });
  return true;
}

}  // namespace velkora::app
