#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "halvex/core/HXModule.h"
#include "velkora/app/AppContext.h"
#include "velkora/app/ConfigView.h"

class QWidget;

namespace velkora::app {

// The desktop side of the modules' ConfigProvider role: builds the panel a module names
// (ConfigProvider::configViewName()) over that module. Modules stay free of any user
// interface; the panels live here.
//
// Use on the UI thread.
class ConfigViewCatalog {
 public:
  using Factory = std::function<QWidget*(std::shared_ptr<halvex::HXModule>, const AppContext&,
                                         QWidget* parent)>;

  // The panels of this application: "WebServerConfigView" and "AWSBedrockConfigView".
  static ConfigViewCatalog standard();

  void add(std::string name, Factory factory);

  // A panel with a fresh id over `module` when the module is a ConfigProvider whose
  // panel is known here; none otherwise. Touches no module state.
  std::optional<ConfigView> makeConfigView(const std::shared_ptr<halvex::HXModule>& module,
                                           const AppContext& context) const;

 private:
  std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace velkora::app
