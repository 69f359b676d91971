#pragma once

#include <memory>

#include "velkora/log/AppendableLogManager.h"

namespace velkora::app {

// Puts every problem the settings store meets (a corrupt file moved aside, an unreadable
// one) into `logs` as a warning entry of source "App" as well as on standard error: a
// desktop user looks at the console, not at a terminal. For the rest of the process.
void reportSettingsProblemsTo(std::shared_ptr<AppendableLogManager> logs);

}  // namespace velkora::app
