/*
 * Describes the shape of a generated value as a tree and uses that tree in two ways: jsonSchema()
 * renders it for the model, and mismatch() checks a parsed value against it. Both walk the
 * properties recursively, each object handing its members to the schema of the matching property.
 * The check stops at the first problem and returns it as text prefixed with the path, so an empty
 * optional means the value fits.
 */
#include "halvex/lm/GenerationSchema.h"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>

namespace halvex::lm {

namespace json = boost::json;

GenerationSchema GenerationSchema::object(std::string typeName, std::vector<Property> properties) {
  GenerationSchema schema(Kind::object, std::move(typeName));
  schema.properties_ = std::move(properties);
  return schema;
}

GenerationSchema GenerationSchema::choice(std::string typeName, std::vector<std::string> choices) {
  GenerationSchema schema(Kind::choice, std::move(typeName));
  schema.choices_ = std::move(choices);
  return schema;
}

GenerationSchema GenerationSchema::number() { return {Kind::number, ""}; }
GenerationSchema GenerationSchema::integer() { return {Kind::integer, ""}; }
GenerationSchema GenerationSchema::string() { return {Kind::string, ""}; }
GenerationSchema GenerationSchema::boolean() { return {Kind::boolean, ""}; }

json::value GenerationSchema::jsonSchema() const {
  switch (kind_) {
    case Kind::object: {
      json::object properties;
      json::array required;
      for (const auto& property : properties_) {
        json::value schema = property.schema->jsonSchema();
        // Every branch of jsonSchema() returns an object, so as_object() holds here. The
        // description goes into this fresh copy, which leaves a schema shared by several
        // properties unchanged.
        schema.as_object()["description"] = property.description;
        properties[property.name] = std::move(schema);
        if (!property.isOptional) required.emplace_back(property.name);
      }
      return json::object{{"type", "object"},
                          {"properties", std::move(properties)},
                          {"required", std::move(required)},
                          {"additionalProperties", false}};
    }
    case Kind::choice: {
      json::array choices;
      for (const auto& choice : choices_) choices.emplace_back(choice);
      return json::object{{"type", "string"}, {"enum", std::move(choices)}};
    }
    case Kind::number:
      return json::object{{"type", "number"}};
    case Kind::integer:
      return json::object{{"type", "integer"}};
    case Kind::string:
      return json::object{{"type", "string"}};
    case Kind::boolean:
      return json::object{{"type", "boolean"}};
  }
  return json::object{};
}

std::optional<std::string> GenerationSchema::mismatch(const json::value& value) const {
  return mismatchAt(value, "");
}

std::optional<std::string> GenerationSchema::mismatchAt(const json::value& value,
                                                        const std::string& path) const {
  // At the root the path is empty and the problem stands alone; deeper down it reads like
  // "result.rate: Expected a number".
  const auto at = [&](std::string problem) {
    return path.empty() ? problem : path + ": " + problem;
  };
  switch (kind_) {
    case Kind::object: {
      const auto* object = value.if_object();
      if (!object) return at("Expected an object");
      // Unknown members are looked for before missing ones, so an object with both faults reports
      // the unexpected property.
      for (const auto& member : *object) {
        const bool known = std::any_of(properties_.begin(), properties_.end(),
                                       [&](const Property& p) { return p.name == member.key(); });
        if (!known) return at("Unexpected property \"" + std::string(member.key()) + "\"");
      }
      for (const auto& property : properties_) {
        const std::string inner = path.empty() ? property.name : path + "." + property.name;
        const auto* member = object->if_contains(property.name);
        // JSON null counts as absent for required properties too: it is reported as missing and
        // never reaches the property's own schema.
        if (!member || member->is_null()) {
          if (property.isOptional) continue;
          return inner + ": Missing required property";
        }
        if (auto problem = property.schema->mismatchAt(*member, inner)) return problem;
      }
      return std::nullopt;
    }
    case Kind::choice: {
      if (!value.is_string()) return at("Expected one of the texts of " + typeName_);
      const auto& text = value.get_string();
      // The comparison is exact, so a text differing only in case or spacing is rejected.
      if (std::find(choices_.begin(), choices_.end(), std::string_view(text)) != choices_.end()) {
        return std::nullopt;
      }
      return at("Unexpected value \"" + std::string(text) + "\" for " + typeName_);
    }
    case Kind::number:
      // Integers pass as numbers; a double must also be finite, which excludes NaN and the
      // infinities.
      if (value.is_number() && (!value.is_double() || std::isfinite(value.get_double()))) {
        return std::nullopt;
      }
      return at("Expected a number");
    case Kind::integer:
      // An unsigned value above INT64_MAX fails here and is not a double either, so it ends as
      // "Expected an integer".
      if (value.is_int64() ||
          (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))) {
        return std::nullopt;
      }
      // A double with no fraction counts as an integer: 3.0 passes and 3.5 does not. NaN fails the
      // equality, since it never equals itself, and infinity fails the bound, which lies just
      // under 2^63 so that an accepted value fits in std::int64_t.
      if (value.is_double() && std::trunc(value.get_double()) == value.get_double() &&
          std::abs(value.get_double()) < 9.2e18) {
        return std::nullopt;
      }
      return at("Expected an integer");
    case Kind::string:
      if (value.is_string()) return std::nullopt;
      return at("Expected text");
    case Kind::boolean:
      if (value.is_bool()) return std::nullopt;
      return at("Expected a Boolean");
  }
  return std::nullopt;
}

}  // namespace halvex::lm
