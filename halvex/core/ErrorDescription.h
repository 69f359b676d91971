#pragma once

#include <exception>
#include <string>

namespace halvex {

// The text a person reads for a failure: what() of a std::exception, else a
// generic text (also for a null `error`).
std::string errorDescription(const std::exception_ptr& error);

}  // namespace halvex
