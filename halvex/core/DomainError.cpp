/*
 * Composes the what() text once, at construction, so that what() can return a pointer into a
 * member without allocating.
 */
#include "halvex/core/DomainError.h"

namespace halvex {

DomainError::DomainError(std::string domain, int code, std::optional<std::string> description)
    : domain_(std::move(domain)), code_(code), description_(std::move(description)) {
  // This reads the members because the parameters have already been moved from.
  text_ = description_ ? *description_
                       : "The operation couldn't be completed. (" + domain_ + " error " +
                             std::to_string(code_) + ".)";
}

}  // namespace halvex
