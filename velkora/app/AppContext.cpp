/*
 * Chooses the diagnostics stream on each call, without taking ownership.
 */
#include "velkora/app/AppContext.h"

#include <iostream>

namespace velkora::app {

std::ostream& AppContext::out() const { return output != nullptr ? *output : std::cout; }

}  // namespace velkora::app
