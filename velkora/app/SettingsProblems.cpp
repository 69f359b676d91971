/*
 * Installs a reporter that logs each settings problem; its captured shared pointer keeps the log
 * manager alive while it is installed.
 */
#include "velkora/app/SettingsProblems.h"

#include "halvex/core/UserDefaults.h"
#include "halvex/core/Uuid.h"

namespace velkora::app {

void reportSettingsProblemsTo(std::shared_ptr<AppendableLogManager> logs) {
  halvex::UserDefaults::setProblemReporter([logs](const std::string& problem) {
    logs->log("Settings file: " + problem, "App", LogLevel::warning, halvex::Uuid::random());
  });
}

}  // namespace velkora::app
