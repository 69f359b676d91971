#pragma once

#include <string_view>

namespace velkora {

// A module that has a settings panel. The gateway links no user interface, so the
// module only names its panel; a desktop host builds the panel of that name over the
// module (see velkora/app/ConfigViewCatalog.h). Naming it touches no module state and
// is safe from any thread.
class ConfigProvider {
 public:
  virtual ~ConfigProvider() = default;

  // The panel's name, e.g. "WebServerConfigView"; fixed for a module type.
  virtual std::string_view configViewName() const = 0;
};

}  // namespace velkora
