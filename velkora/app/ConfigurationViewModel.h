#pragma once

#include <QObject>
#include <memory>
#include <vector>

#include "halvex/core/HXModuleManager.h"
#include "velkora/app/AppContext.h"
#include "velkora/app/ConfigView.h"
#include "velkora/app/ConfigViewCatalog.h"
#include "velkora/log/AppendableLogManager.h"

namespace velkora::app {

// The settings window's state: the registry whose modules offer panels, the panels
// (`confiViews`, in registration order, filled once) and the shared log store that the
// console shows. One per process, made by start-up.
//
// Lives on the UI thread; every operation must be called there.
class ConfigurationViewModel final : public QObject {
  Q_OBJECT

 public:
  ConfigurationViewModel(std::shared_ptr<halvex::HXModuleManager> moduleManager,
                         std::shared_ptr<AppendableLogManager> logManager, AppContext context,
                         ConfigViewCatalog catalog = ConfigViewCatalog::standard(),
                         QObject* parent = nullptr);

  const std::shared_ptr<halvex::HXModuleManager>& moduleManager() const { return moduleManager_; }
  const std::shared_ptr<AppendableLogManager>& logManager() const { return logManager_; }
  const std::vector<ConfigView>& confiViews() const { return confiViews_; }
  const AppContext& context() const { return context_; }

  // Fills the panels from the registry's modules the first time; later calls change
  // nothing. Emits configViewAppended once per panel.
  void loadConfigViews();

 signals:
  void configViewAppended(int index);

 private:
  std::shared_ptr<halvex::HXModuleManager> moduleManager_;
  std::shared_ptr<AppendableLogManager> logManager_;
  AppContext context_;
  ConfigViewCatalog catalog_;
  std::vector<ConfigView> confiViews_;
};

}  // namespace velkora::app
