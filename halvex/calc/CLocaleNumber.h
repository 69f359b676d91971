#pragma once

#include <optional>
#include <string_view>

namespace halvex {

// Reads a whole text as a double the way the C locale does, whatever the
// process locale: optional sign, digits, optional fraction and exponent, and
// the "inf"/"nan" and hexadecimal forms. None when the text is empty, begins
// with white space, or is not consumed entirely. Thread-safe.
std::optional<double> parseCLocaleNumber(std::string_view text);

}  // namespace halvex
