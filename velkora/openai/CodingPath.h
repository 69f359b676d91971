#pragma once

#include "halvex/core/CodingPath.h"

namespace velkora {

using halvex::CodingPath;
using halvex::optionalMember;
using halvex::requiredMember;

}  // namespace velkora
