#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "halvex/core/HXModule.h"
#include "velkora/app/AppContext.h"
#include "velkora/log/LogProvider.h"

namespace velkora::app {

// Saves a panel's change to `module`'s settings. A write the settings store refuses
// (an unreadable settings file, a full disk) is reported as "Error: …" on the context's
// output (from the UI thread) and in the module's log under `source`; the change stays
// live for this run. Never throws the store's failure.
boost::asio::awaitable<void> saveSettings(std::shared_ptr<halvex::HXModule> module,
                                          const LogProvider& logs, std::string source,
                                          halvex::HXModuleEntries entries, AppContext context);

}  // namespace velkora::app
