/*
 * Maps the panel name a module reports to a factory that builds the matching widget.
 * makeConfigView() only looks the name up and returns a closure; the widget is made later, when
 * the settings window calls that closure with a parent.
 */
#include "velkora/app/ConfigViewCatalog.h"

#include "velkora/app/AWSBedrockConfigView.h"
#include "velkora/app/WebServerConfigView.h"
#include "velkora/gateway/AWSBedrockModule.h"
#include "velkora/server/ConfigProvider.h"
#include "velkora/server/WebServerModule.h"

namespace velkora::app {

ConfigViewCatalog ConfigViewCatalog::standard() {
  ConfigViewCatalog catalog;
  // The key must equal what the module's configViewName() returns. A module of another type under
  // this name yields a null widget, which the caller has to check for.
  catalog.add("WebServerConfigView",
              [](std::shared_ptr<halvex::HXModule> module, const AppContext& context,
                 QWidget* parent) -> QWidget* {
                auto webServer = std::dynamic_pointer_cast<WebServerModule>(module);
                return webServer ? new WebServerConfigView(webServer, context, parent) : nullptr;
              });
  catalog.add("AWSBedrockConfigView",
              [](std::shared_ptr<halvex::HXModule> module, const AppContext& context,
                 QWidget* parent) -> QWidget* {
                auto bedrock = std::dynamic_pointer_cast<AWSBedrockModule>(module);
                return bedrock ? new AWSBedrockConfigView(bedrock, context, parent) : nullptr;
              });
  return catalog;
}

void ConfigViewCatalog::add(std::string name, Factory factory) {
  // Adding a name again replaces the earlier factory.
  factories_[std::move(name)] = std::move(factory);
}

std::optional<ConfigView> ConfigViewCatalog::makeConfigView(
    const std::shared_ptr<halvex::HXModule>& module, const AppContext& context) const {
  // A null module gives a null provider here and so no panel.
  const auto* provider = dynamic_cast<const ConfigProvider*>(module.get());
  if (provider == nullptr) return std::nullopt;
  auto found = factories_.find(provider->configViewName());
  if (found == factories_.end()) return std::nullopt;
  Factory factory = found->second;
  // The closure holds copies of the factory and the context and shares the module, so it works
  // after the catalog is gone and keeps the module alive.
  return ConfigView{halvex::Uuid::random(), [factory, module, context](QWidget* parent) {
                      return factory(module, context, parent);
                    }};
}

}  // namespace velkora::app
