/*
 * Returns one fixed literal as the exception's description, so what() needs no allocation.
 */
#include "halvex/lm/CompoundingCalculationError.h"

namespace halvex {

const char* CompoundingCalculationError::what() const noexcept {
  return "The operation couldn't be completed. (Halvex.CompoundingCalculationError error 0.)";
}

}  // namespace halvex
