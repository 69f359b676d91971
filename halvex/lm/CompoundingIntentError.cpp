/*
 * Returns a string literal from what(), so the pointer outlives the exception.
 */
#include "halvex/lm/CompoundingIntentError.h"

namespace halvex {

const char* CompoundingIntentError::what() const noexcept {
  return "The operation couldn't be completed. (Halvex.CompoundingIntentError error 0.)";
}

}  // namespace halvex
