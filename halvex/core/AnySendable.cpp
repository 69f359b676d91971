/*
 * Reads a wrapped value back as an integer, text or Boolean, and renders numbers and property
 * lists as text. Integer reads go through the property-list form, so different number types share
 * one path; text and Booleans are looked up by exact type, first bare, then inside a wrapped
 * PropertyListValue.
 */
#include "halvex/core/AnySendable.h"

#include <cmath>
#include <limits>

#include "halvex/core/PropertyListJson.h"

namespace halvex {

std::optional<std::int64_t> AnySendable::asInteger() const {
  auto plist = propertyListValue();
  if (!plist) return std::nullopt;
  if (auto i = plist->get<std::int64_t>()) return *i;
  // An unsigned 64-bit value above INT64_MAX arrives here as a double; 2^63 then fails the strict
  // upper bound, because casting it would overflow.
  if (auto d = plist->get<double>()) {
    // Only a whole number inside the integer range reads as an integer.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2233720368547758e18 &&
        *d < 9.2233720368547758e18) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

std::optional<std::string> AnySendable::asString() const {
  if (auto s = get<std::string>()) return *s;
  if (auto p = get<PropertyListValue>(); p && p->get<std::string>()) return *p->get<std::string>();
  return std::nullopt;
}

std::optional<bool> AnySendable::asBool() const {
  if (auto b = get<bool>()) return *b;
  if (auto p = get<PropertyListValue>(); p && p->get<bool>()) return *p->get<bool>();
  return std::nullopt;
}

AnySendable AnySendable::fromPropertyList(const PropertyListValue& value) {
  return std::visit([](const auto& v) { return AnySendable(v); }, value.storage());
}

std::string AnySendable::describeDouble(double value) {
  // Whole numbers keep a ".0" so they do not read as integers.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e16) {
    return std::to_string(static_cast<long long>(value)) + ".0";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  // The shortest text that reads back as the same number.
  for (int precision = 1; precision <= 17; ++precision) {
    char candidate[32];
    // For 0.1 precision 1 already reads back equal, giving "0.1" where 17 digits would print
    // "0.10000000000000001".
    std::snprintf(candidate, sizeof candidate, "%.*g", precision, value);
    if (std::strtod(candidate, nullptr) == value) return candidate;
  }
  // NaN ends here, since it never compares equal to itself.
  return buffer;
}

std::string AnySendable::describePropertyList(const PropertyListValue& value) {
  if (auto s = value.get<std::string>()) return *s;
  return encodePropertyListJson(value);
}

}  // namespace halvex
