#pragma once

#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex::lm {

// The shape a generated value must have: an object of named properties in
// order, a choice among fixed texts, a number, an integer, text or a Boolean.
// Immutable once built; safe to share between threads.
class GenerationSchema {
 public:
  enum class Kind { object, choice, number, integer, string, boolean };

  struct Property {
    std::string name;
    std::string description;  // the guide text shown to the model
    std::shared_ptr<const GenerationSchema> schema;
    bool isOptional = false;
  };

  static GenerationSchema object(std::string typeName, std::vector<Property> properties);
  static GenerationSchema choice(std::string typeName, std::vector<std::string> choices);
  static GenerationSchema number();
  static GenerationSchema integer();
  static GenerationSchema string();
  static GenerationSchema boolean();

  Kind kind() const { return kind_; }
  // The generable type's name (objects and choices); empty otherwise.
  const std::string& typeName() const { return typeName_; }
  const std::vector<Property>& properties() const { return properties_; }
  const std::vector<std::string>& choices() const { return choices_; }

  // The schema as JSON Schema: objects list their properties in order with
  // their descriptions, name the required ones and allow no others.
  boost::json::value jsonSchema() const;

  // Why `value` does not fit the schema ("result.compoundingFrequency:
  // Unexpected value \"weekly\""), or none when it fits. A null optional
  // property counts as absent.
  std::optional<std::string> mismatch(const boost::json::value& value) const;

 private:
  GenerationSchema(Kind kind, std::string typeName) : kind_(kind), typeName_(std::move(typeName)) {}
  std::optional<std::string> mismatchAt(const boost::json::value& value,
                                        const std::string& path) const;

  Kind kind_;
  std::string typeName_;
  std::vector<Property> properties_;
  std::vector<std::string> choices_;
};

}  // namespace halvex::lm
