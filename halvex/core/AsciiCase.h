#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Case folding of ASCII letters only, as protocols define it for header names,
// schemes and host names. Unlike std::tolower it does not depend on the process's
// locale (in a Turkish locale "I" would not become "i"), and bytes outside A-Z are
// left as they are. Pure functions, thread-safe.

constexpr char asciiLower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowered(std::string_view text);

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

// Byte order of the two texts as if both were lower-cased.
bool lessIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept;

}  // namespace halvex
