/*
 * Parses in two steps, the leading digits and then the unit after them, and checks each
 * multiplication before doing it, so a value too large throws instead of wrapping.
 */
#include "velkora/http/ByteCount.h"

#include <cctype>
#include <limits>
#include <stdexcept>
#include <string>

namespace velkora::http {

std::size_t parseByteCount(std::string_view text) {
  const std::string original(text);
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0) throw std::invalid_argument("Not a byte count: \"" + original + "\"");
  std::string unit;
  // Everything after the digits counts as the unit, so "10 mb" gives " mb" and is refused.
  for (char c : text.substr(digits))
    unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t multiplier = 0;
  if (unit.empty() || unit == "b")
    multiplier = 1;
  else if (unit == "kb")
    multiplier = std::size_t{1} << 10;
  else if (unit == "mb")
    multiplier = std::size_t{1} << 20;
  else if (unit == "gb")
    multiplier = std::size_t{1} << 30;
  else
    throw std::invalid_argument("Unknown unit in byte count: \"" + original + "\"");

  constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
  std::size_t value = 0;
  for (char c : text.substr(0, digits)) {
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Rearranged from value * 10 + digit > max, which could itself wrap. With a 64-bit size_t,
    // 1844674407370955161 may still take a 5 but not a 6.
    if (value > (max - digit) / 10)
      throw std::invalid_argument("Byte count too large: \"" + original + "\"");
    value = value * 10 + digit;
  }
  // The multiplier is at least 1 here, since an unknown unit has already thrown.
  if (value > max / multiplier)
    throw std::invalid_argument("Byte count too large: \"" + original + "\"");
  return value * multiplier;
}

}  // namespace velkora::http
