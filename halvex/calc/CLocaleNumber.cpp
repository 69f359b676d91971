#include "halvex/calc/CLocaleNumber.h"

#include <locale.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <string>

namespace halvex {

std::optional<double> parseCLocaleNumber(std::string_view text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // strtod alone would follow the process's LC_NUMERIC, which a desktop host
  // sets to the user's locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(text);
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace halvex
