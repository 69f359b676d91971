#pragma once

#include <filesystem>

namespace halvex {

// The user's data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share; empty when neither is known. Read at each call.
std::filesystem::path xdgDataHome();

}  // namespace halvex
