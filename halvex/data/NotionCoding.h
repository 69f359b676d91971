/*
 * Moves members between JSON objects and typed record fields, and renders records as text. A
 * record's fromJson hands required() or optional() a key and a reader; for nested records the
 * reader calls back into T::fromJson with the path extended by key or index. Encoding runs the
 * other way, from put() through the write() overloads to toJson(), and Rendering::field() goes
 * through render() to debugDescription().
 */
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "halvex/core/CodingPath.h"

// Shared decoding, encoding and rendering steps of the Notion records.
// Internal to halvex/data.
namespace halvex::data::coding {

inline std::string readString(const boost::json::value& v, const CodingPath& p) {
  return p.string(v);
}
inline bool readBool(const boost::json::value& v, const CodingPath& p) { return p.boolean(v); }

template <class T>
T readRecord(const boost::json::value& v, const CodingPath& p) {
  return T::fromJson(v, p);
}

template <class T>
std::vector<T> readList(const boost::json::value& v, const CodingPath& p) {
  const auto& array = p.array(v);
  std::vector<T> out;
  out.reserve(array.size());
  // The first element that throws abandons the whole list, so a caller gets no partial result.
  for (std::size_t i = 0; i < array.size(); ++i) out.push_back(T::fromJson(array[i], p.index(i)));
  return out;
}

template <class Read>
auto required(const boost::json::object& object, std::string_view key, const CodingPath& path,
              Read read) {
  return read(requiredMember(object, key, path), path.member(key));
}

// Absent when the member is missing or null; a member of the wrong kind still fails.
template <class Read>
auto optional(const boost::json::object& object, std::string_view key, const CodingPath& path,
              Read read) -> std::optional<decltype(read(object.at(key), path))> {
  const boost::json::value* v = optionalMember(object, key);
  if (v == nullptr) return std::nullopt;
  return read(*v, path.member(key));
}

inline boost::json::value write(const std::string& s) { return boost::json::value(s); }
inline boost::json::value write(bool b) { return boost::json::value(b); }
template <class T>
boost::json::value write(const T& record) {
  return record.toJson();
}
template <class T>
boost::json::value write(const std::vector<T>& list) {
  boost::json::array array;
  array.reserve(list.size());
  for (const auto& item : list) array.push_back(write(item));
  return array;
}

template <class T>
void put(boost::json::object& object, std::string_view key, const T& value) {
  object.emplace(key, write(value));
}
// Chosen over the plain put() for optional fields. An empty optional adds no key, while a present
// but empty list is still written as [].
template <class T>
void put(boost::json::object& object, std::string_view key, const std::optional<T>& value) {
  if (value) object.emplace(key, write(*value));
}

std::string render(const std::string& s);
inline std::string render(bool b) { return b ? "true" : "false"; }
template <class T>
std::string render(const T& record) {
  return record.debugDescription();
}
// Must stay declared before the optional overload: for an optional list, that template would
// otherwise miss this one and pick the record version, which needs debugDescription().
template <class T>
std::string render(const std::vector<T>& list) {
  std::string out = "[";
  // The strings a and b give ["a", "b"]; an empty list gives [].
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + render(list[i]);
  return out + "]";
}
template <class T>
std::string render(const std::optional<T>& value) {
  return value ? "Optional(" + render(*value) + ")" : "nil";
}

// "Name(field: value, ...)".
class Rendering {
 public:
  explicit Rendering(std::string_view type) : text_(type) { text_ += '('; }
  template <class T>
  Rendering& field(std::string_view name, const T& value) {
    if (!first_) text_ += ", ";
    first_ = false;
    text_.append(name).append(": ").append(render(value));
    return *this;
  }
  // Closes the parenthesis on a copy, so the builder stays open and can take more fields.
  std::string str() const { return text_ + ")"; }

 private:
  std::string text_;
  bool first_ = true;
};

}  // namespace halvex::data::coding
