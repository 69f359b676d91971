#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "halvex/core/PropertyListValue.h"

namespace halvex {

// Wraps exactly one copyable value of any type (`base`) so that settings of mixed
// types can live in one dictionary. Immutable once made; safe to share between threads.
class AnySendable {
 public:
  template <class T>
  requires(!std::is_base_of_v<AnySendable, std::decay_t<T>>)
      AnySendable(T&& value)  // NOLINT: implicit on purpose, like the platform's boxing
      : base_(normalize(std::forward<T>(value))),
        describe_(&describeAs<decltype(normalize(std::forward<T>(value)))>),
        toPropertyList_(&propertyListOf<decltype(normalize(std::forward<T>(value)))>) {}

  const std::any& base() const { return base_; }

  // The wrapped value when it is exactly of type T, else null.
  template <class T>
  const T* get() const {
    return std::any_cast<T>(&base_);
  }

  // The wrapped value read as an integer: any integer type, or a floating-point
  // number with no fraction that fits; none otherwise (text "8080" is not an integer).
  std::optional<std::int64_t> asInteger() const;
  // The wrapped text; none for any other type.
  std::optional<std::string> asString() const;
  // The wrapped Boolean; none for any other type.
  std::optional<bool> asBool() const;

  // Text form: a wrapped text itself (no quotes), else the value's own description.
  std::string description() const { return describe_(base_); }

  // The value as the user-defaults store keeps it; none when it is not a
  // property-list value (a pointer, a custom type, ...).
  std::optional<PropertyListValue> propertyListValue() const { return toPropertyList_(base_); }

  // Wraps a stored value in its natural C++ type (std::string, std::int64_t,
  // double, bool, PropertyListDate, PropertyListData, PropertyListArray,
  // PropertyListDictionary).
  static AnySendable fromPropertyList(const PropertyListValue& value);

 private:
  // Text literals are kept as std::string so they read back as text.
  template <class T>
  static auto normalize(T&& value) {
    if constexpr (std::is_convertible_v<T, const char*> &&
                  !std::is_null_pointer_v<std::decay_t<T>>) {
      return std::string(value);
    } else {
      return std::decay_t<T>(std::forward<T>(value));
    }
  }

  template <class T>
  static std::string describeAs(const std::any& any) {
    const T& value = *std::any_cast<T>(&any);
    if constexpr (std::is_same_v<T, std::string>) {
      return value;
    } else if constexpr (std::is_same_v<T, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
      return std::to_string(value);
    } else if constexpr (std::is_floating_point_v<T>) {
      return describeDouble(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, PropertyListValue>) {
      return describePropertyList(value);
    } else if constexpr (requires(std::ostream & os) { os << value; }) {
      std::ostringstream out;
      out << value;
      return out.str();
    } else {
      return std::string("<") + typeid(T).name() + ">";
    }
  }

  template <class T>
  static std::optional<PropertyListValue> propertyListOf(const std::any& any) {
    const T& value = *std::any_cast<T>(&any);
    if constexpr (std::is_same_v<T, bool>) {
      return PropertyListValue(value);
    } else if constexpr (std::is_integral_v<T>) {
      if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
        if (value > static_cast<T>(INT64_MAX)) return PropertyListValue(static_cast<double>(value));
      }
      return PropertyListValue(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
      return PropertyListValue(static_cast<double>(value));
    } else if constexpr (std::is_constructible_v<PropertyListValue, const T&>) {
      return PropertyListValue(value);
    } else {
      return std::nullopt;
    }
  }

  static std::string describeDouble(double value);
  static std::string describePropertyList(const PropertyListValue& value);

  std::any base_;
  std::string (*describe_)(const std::any&);
  std::optional<PropertyListValue> (*toPropertyList_)(const std::any&);
};

}  // namespace halvex
