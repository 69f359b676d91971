#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace halvex {

class PropertyListValue;
using PropertyListArray = std::vector<PropertyListValue>;
using PropertyListDictionary = std::map<std::string, PropertyListValue, std::less<>>;
using PropertyListData = std::vector<std::uint8_t>;
using PropertyListDate = std::chrono::system_clock::time_point;

// A value the user-defaults store can keep: text, integer, floating-point number,
// Boolean, date, binary data, and arrays and dictionaries of these. Integers and
// floating-point numbers are distinct kinds and stay so across a save and a load.
class PropertyListValue {
 public:
  using Storage = std::variant<std::string, std::int64_t, double, bool, PropertyListDate,
                               PropertyListData, PropertyListArray, PropertyListDictionary>;

  PropertyListValue() : storage_(std::string()) {}
  PropertyListValue(std::string v) : storage_(std::move(v)) {}
  PropertyListValue(const char* v) : storage_(std::string(v)) {}
  PropertyListValue(std::int64_t v) : storage_(v) {}
  PropertyListValue(int v) : storage_(std::int64_t{v}) {}
  PropertyListValue(double v) : storage_(v) {}
  // Only a real bool: a pointer or number must not turn into a Boolean.
  template <class B>
  requires std::same_as<B, bool> PropertyListValue(B v) : storage_(v) {}
  PropertyListValue(PropertyListDate v) : storage_(v) {}
  PropertyListValue(PropertyListData v) : storage_(std::move(v)) {}
  PropertyListValue(PropertyListArray v) : storage_(std::move(v)) {}
  PropertyListValue(PropertyListDictionary v) : storage_(std::move(v)) {}

  const Storage& storage() const { return storage_; }
  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage_);
  }

  friend bool operator==(const PropertyListValue&, const PropertyListValue&) = default;

 private:
  Storage storage_;
};

}  // namespace halvex
