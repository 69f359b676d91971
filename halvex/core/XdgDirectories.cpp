#include "halvex/core/XdgDirectories.h"

#include <cstdlib>

namespace halvex {

std::filesystem::path xdgDataHome() {
  // Relative values are to be ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return {};
}

}  // namespace halvex
