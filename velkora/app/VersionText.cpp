/*
 * Formats a version and build as "v1.2 (34)", with an en dash for each absent part, so "v– (–)"
 * when both are. The application's own constants count as absent when null or empty.
 */
#include "velkora/app/VersionText.h"

#include "velkora/Version.h"

namespace velkora::app {

std::string versionText(const std::optional<std::string>& shortVersion,
                        const std::optional<std::string>& buildVersion) {
  static const std::string missing = "\u2013";
  return "v" + shortVersion.value_or(missing) + " (" + buildVersion.value_or(missing) + ")";
}

std::string applicationVersionText() {
  auto value = [](const char* text) -> std::optional<std::string> {
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  return versionText(value(kVersion), value(kBuildNumber));
}

}  // namespace velkora::app
