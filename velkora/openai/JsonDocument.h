#pragma once

#include "halvex/core/JsonDocument.h"

namespace velkora {

using halvex::JsonDocument;

}  // namespace velkora
