/*
 * Awaits a module's save and turns a UserDefaultsError into an output line and a log entry; other
 * exceptions reach the awaiting caller.
 */
#include "velkora/app/SaveSettings.h"

#include <optional>
#include <ostream>

#include "halvex/core/UserDefaults.h"
#include "halvex/core/Uuid.h"

namespace velkora::app {

// `logs` is a reference used after the suspension, so the caller must keep it alive until the
// coroutine ends.
boost::asio::awaitable<void> saveSettings(std::shared_ptr<halvex::HXModule> module,
                                          const LogProvider& logs, std::string source,
                                          halvex::HXModuleEntries entries, AppContext context) {
  std::optional<std::string> failure;
  try {
    co_await module->saveModulePreferences(std::move(entries));
  } catch (const halvex::UserDefaultsError& error) {
    failure = error.what();
  }
  if (!failure) co_return;
  const std::string message = "Error: " + *failure;
  context.main->post([context, message] { context.out() << message << std::endl; });
  if (auto log = logs.logManager()) {
    log->log(message, std::move(source), LogLevel::error, halvex::Uuid::random());
  }
}

}  // namespace velkora::app
