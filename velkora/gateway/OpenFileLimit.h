#pragma once

#include "velkora/log/LogManager.h"

namespace velkora {

// Raises the process's soft open-file limit to its hard limit (or the kernel's
// ceiling when the hard limit is unlimited). Every open connection costs a
// descriptor and every request in flight another for its Bedrock connection, so
// the usual soft limit of 1,024 would lock clients out long before the machine
// runs short. When the limit stays low, a warning entry (source "App") says so.
// Call once at start, before the server listens.
void raiseOpenFileLimit(LogManager& log);

}  // namespace velkora
