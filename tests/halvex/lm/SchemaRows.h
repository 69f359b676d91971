#pragma once

#include <string>
#include <vector>

#include "halvex/lm/GenerationSchema.h"

namespace halvex::testing {

// One line per property of an object schema: "name | guide | required or
// optional | kind", so a whole field table compares at once.
inline std::vector<std::string> schemaRows(const lm::GenerationSchema& schema) {
  std::vector<std::string> rows;
  for (const auto& property : schema.properties()) {
    std::string kind;
    switch (property.schema->kind()) {
      case lm::GenerationSchema::Kind::object:
      case lm::GenerationSchema::Kind::choice:
        kind = property.schema->typeName();
        break;
      case lm::GenerationSchema::Kind::number:
        kind = "number";
        break;
      case lm::GenerationSchema::Kind::integer:
        kind = "integer";
        break;
      case lm::GenerationSchema::Kind::string:
        kind = "text";
        break;
      case lm::GenerationSchema::Kind::boolean:
        kind = "Boolean";
        break;
    }
    rows.push_back(property.name + " | " + property.description + " | " +
                   (property.isOptional ? "optional" : "required") + " | " + kind);
  }
  return rows;
}

}  // namespace halvex::testing
