/*
 * Rethrows the stored exception so that catch clauses can select its text.
 */
#include "halvex/core/ErrorDescription.h"

namespace halvex {

std::string errorDescription(const std::exception_ptr& error) {
  // Must come first: std::rethrow_exception has undefined behaviour on null.
  if (!error) return "Unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace halvex
