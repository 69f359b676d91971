#include "velkora/app/ConfigurationViewModel.h"

namespace velkora::app {

ConfigurationViewModel::ConfigurationViewModel(
    std::shared_ptr<halvex::HXModuleManager> moduleManager,
    std::shared_ptr<AppendableLogManager> logManager, AppContext context, ConfigViewCatalog catalog,
    QObject* parent)
    : QObject(parent),
      moduleManager_(std::move(moduleManager)),
      logManager_(std::move(logManager)),
      context_(std::move(context)),
      catalog_(std::move(catalog)) {}

void ConfigurationViewModel::loadConfigViews() {
  if (!confiViews_.empty()) return;
  // The registry is a short locked read, not module work: no trip to the event loop.
  for (const auto& module : moduleManager_->modules()) {
    auto view = catalog_.makeConfigView(module, context_);
    if (!view) continue;
    confiViews_.push_back(std::move(*view));
    emit configViewAppended(static_cast<int>(confiViews_.size()) - 1);
  }
}

}  // namespace velkora::app
