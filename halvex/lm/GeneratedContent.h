#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvex::lm {

// The identifier a model gives one generated value. Plain value.
class GenerationID {
 public:
  // A fresh, random identifier.
  GenerationID();
  explicit GenerationID(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  friend bool operator==(const GenerationID&, const GenerationID&) = default;

 private:
  std::string text_;
};

// One value produced by (or for) a language model: null, Boolean, number,
// text, array, or an object whose properties keep their order, with an
// optional generation identifier. Plain value; copies are independent.
//
// Readings of the kind a generable type needs throw GenerationError
// (decodingFailure) naming what did not fit: a required property that is
// missing, or a value of the wrong kind.
class GeneratedContent {
 public:
  using Property = std::pair<std::string, GeneratedContent>;

  GeneratedContent() = default;  // null
  explicit GeneratedContent(boost::json::value json, std::optional<GenerationID> id = std::nullopt)
      : json_(std::move(json)), id_(std::move(id)) {}

  // An object of these properties, in this order; a repeated name keeps its
  // first place and takes the last value.
  static GeneratedContent properties(std::vector<Property> properties,
                                     std::optional<GenerationID> id = std::nullopt);
  static GeneratedContent text(std::string_view value) {
    return GeneratedContent(boost::json::string(value));
  }
  static GeneratedContent number(double value) {
    return GeneratedContent(boost::json::value(value));
  }
  static GeneratedContent integer(std::int64_t value) {
    return GeneratedContent(boost::json::value(value));
  }
  static GeneratedContent boolean(bool value) {
    return GeneratedContent(boost::json::value(value));
  }

  // Parses JSON text; throws GenerationError (decodingFailure) when it is not JSON.
  static GeneratedContent fromJson(std::string_view text,
                                   std::optional<GenerationID> id = std::nullopt);

  const boost::json::value& json() const { return json_; }
  const std::optional<GenerationID>& id() const { return id_; }
  // Compact JSON text of the value (the identifier is not part of it).
  std::string jsonString() const;

  bool isObject() const { return json_.is_object(); }
  // Names of an object's properties in order; empty for any other value.
  std::vector<std::string> propertyNames() const;
  // The property's value; none when missing or when this is not an object.
  std::optional<GeneratedContent> property(std::string_view name) const;
  // The property's value; throws when missing or when this is not an object.
  GeneratedContent requiredProperty(std::string_view name) const;

  // The value itself as text, number, integer or Boolean; throws when it is
  // of another kind. A number reads an integer too; an integer reads a number
  // without fraction that fits 64 bits.
  std::string asText() const;
  double asNumber() const;
  std::int64_t asInteger() const;
  bool asBoolean() const;

  friend bool operator==(const GeneratedContent&, const GeneratedContent&) = default;

 private:
  boost::json::value json_;
  std::optional<GenerationID> id_;
};

}  // namespace halvex::lm
