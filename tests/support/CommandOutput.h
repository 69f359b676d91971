#pragma once

#include <string>

namespace velkora::testing {

// What `command`, run by the shell, writes on its standard output; empty when it
// cannot be started. Waits for it to end.
std::string commandOutput(const std::string& command);

}  // namespace velkora::testing
