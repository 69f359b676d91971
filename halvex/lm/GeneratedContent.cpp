/*
 * Implements the JSON-backed value exchanged with a language model. Content is built by properties
 * or parsed by fromJson, taken apart by property or requiredProperty, and read at its leaves by
 * the as... methods, while jsonString turns it back into text. Unparsable text, a missing required
 * property or a value of the wrong kind ends in GenerationError::decodingFailure, whereas property
 * and propertyNames answer a non-object with an empty result.
 */
#include "halvex/lm/GeneratedContent.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>

#include "halvex/core/Uuid.h"
#include "halvex/lm/GenerationError.h"

namespace halvex::lm {

namespace json = boost::json;

namespace {

const char* kindName(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null:
      return "null";
    case json::kind::bool_:
      return "a Boolean";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return "a number";
    case json::kind::string:
      return "text";
    case json::kind::array:
      return "an array";
    case json::kind::object:
      return "an object";
  }
  return "a value";
}

// Marked noreturn so that callers such as asNumber can end a branch with it and need no return
// value.
[[noreturn]] void wrongKind(const char* expected, const json::value& value) {
  throw GenerationError::decodingFailure(std::string("Expected ") + expected + " but found " +
                                         kindName(value));
}

// Like json::serialize, but numbers in their shortest plain form ("1628.89",
// "1000", not "1.62889E3"): the text is read by a model, and by people.
void write(std::string& out, const json::value& value) {
  switch (value.kind()) {
    case json::kind::double_: {
      const double number = value.get_double();
      // JSON has no spelling for infinity or NaN, so both become null and would not read back as
      // numbers.
      if (!std::isfinite(number)) {
        out += "null";
        return;
      }
      char buffer[32];
      // Gives the shortest text that reads back as the same double: 1000.0 becomes 1000, which
      // parses as an integer again. No terminator is written, so end marks the length.
      const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
      out.append(buffer, ec == std::errc() ? end : buffer);
      return;
    }
    case json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        write(out, element);
      }
      out += ']';
      return;
    }
    case json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        // Serialized as a JSON string so that quotes and control characters in a name are escaped.
        out += json::serialize(json::string(member.key()));
        out += ':';
        write(out, member.value());
      }
      out += '}';
      return;
    }
    default:
      // Only null, Booleans, integers and text get here. Containers need their own cases above, or
      // the doubles inside them would miss the number format of this function.
      out += json::serialize(value);
  }
}

}  // namespace

GenerationID::GenerationID() : text_(Uuid::random().uuidString()) {}

GeneratedContent GeneratedContent::properties(std::vector<Property> properties,
                                              std::optional<GenerationID> id) {
  json::object object;
  object.reserve(properties.size());
  // Properties a=1, b=2, a=3 give a=3, b=2. Only the JSON part moves over, so an identifier on a
  // single property's value is dropped.
  for (auto& [name, value] : properties) object[name] = std::move(value.json_);
  return GeneratedContent(std::move(object), std::move(id));
}

GeneratedContent GeneratedContent::fromJson(std::string_view text, std::optional<GenerationID> id) {
  boost::system::error_code ec;
  // The error_code overload reports bad text without throwing, so callers meet only
  // GenerationError for it.
  json::value value = json::parse(text, ec);
  if (ec) throw GenerationError::decodingFailure("Not JSON: " + ec.message());
  return GeneratedContent(std::move(value), std::move(id));
}

std::string GeneratedContent::jsonString() const {
  std::string out;
  write(out, json_);
  return out;
}

std::vector<std::string> GeneratedContent::propertyNames() const {
  std::vector<std::string> names;
  if (const auto* object = json_.if_object()) {
    names.reserve(object->size());
    for (const auto& member : *object) names.emplace_back(member.key());
  }
  return names;
}

std::optional<GeneratedContent> GeneratedContent::property(std::string_view name) const {
  const auto* object = json_.if_object();
  if (!object) return std::nullopt;
  const auto* value = object->if_contains(name);
  if (!value) return std::nullopt;
  // A property holding null is still found and comes back as null content, not as nullopt. The
  // copy carries no identifier.
  return GeneratedContent(*value);
}

GeneratedContent GeneratedContent::requiredProperty(std::string_view name) const {
  // property() returns nullopt both for a non-object and for a missing name, so this check comes
  // first to give each its own message.
  if (!json_.is_object()) wrongKind("an object", json_);
  auto value = property(name);
  if (!value) {
    throw GenerationError::decodingFailure("Missing required property \"" + std::string(name) +
                                           "\"");
  }
  return std::move(*value);
}

std::string GeneratedContent::asText() const {
  if (!json_.is_string()) wrongKind("text", json_);
  return std::string(json_.get_string());
}

double GeneratedContent::asNumber() const {
  // Accepts all three number kinds, because parsing 7 yields an integer and 7.5 a double. Integers
  // beyond 2^53 may be rounded.
  switch (json_.kind()) {
    case json::kind::double_:
      return json_.get_double();
    case json::kind::int64:
      return static_cast<double>(json_.get_int64());
    case json::kind::uint64:
      return static_cast<double>(json_.get_uint64());
    default:
      wrongKind("a number", json_);
  }
}

std::int64_t GeneratedContent::asInteger() const {
  switch (json_.kind()) {
    case json::kind::int64:
      return json_.get_int64();
    case json::kind::uint64:
      if (json_.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(json_.get_uint64());
      }
      break;
    case json::kind::double_: {
      // 7.0 reads as 7, while 7.5 fails the truncation test. NaN fails it too, as it never equals
      // itself, and infinity fails the bounds. The bounds must hold before the cast, which is
      // undefined for values out of range.
      const double value = json_.get_double();
      // 2^63 itself does not fit, so the upper bound is exclusive.
      if (std::trunc(value) == value && value >= -9223372036854775808.0 &&
          value < 9223372036854775808.0) {
        return static_cast<std::int64_t>(value);
      }
      break;
    }
    default:
      wrongKind("an integer", json_);
  }
  // Reached by numbers that have a fraction or don't fit, so the message shows the value instead
  // of its kind.
  throw GenerationError::decodingFailure("Expected an integer but found " + json::serialize(json_));
}

bool GeneratedContent::asBoolean() const {
  if (!json_.is_bool()) wrongKind("a Boolean", json_);
  return json_.get_bool();
}

}  // namespace halvex::lm
