#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <variant>
#include <vector>

#include "velkora/openai/CodingPath.h"
#include "velkora/openai/MessageContent.h"

namespace velkora {

// A message's content: one text (`single`, a JSON string) or a list of parts
// (`multiple`, a JSON array of MessageContent objects).
class TypedContent {
 public:
  using Parts = std::vector<MessageContent>;

  static TypedContent single(std::string text) { return TypedContent(std::move(text)); }
  static TypedContent multiple(Parts parts) { return TypedContent(std::move(parts)); }

  // The empty text.
  TypedContent() = default;

  bool isSingle() const { return std::holds_alternative<std::string>(value_); }
  // Precondition: isSingle().
  const std::string& text() const { return std::get<std::string>(value_); }
  // Precondition: !isSingle().
  const Parts& parts() const { return std::get<Parts>(value_); }

  // A string gives `single`; failing that an array whose every element decodes
  // as a MessageContent gives `multiple`. Anything else (null, a number, an
  // object, an array with an undecodable part) fails with typeMismatch at
  // `path`, description "Expected String or [TypedContent]".
  static TypedContent fromJson(const boost::json::value& json, const CodingPath& path = {});
  // A bare JSON string or array.
  // Built in `storage` (the default resource when null).
  boost::json::value toJson(boost::json::storage_ptr storage = {}) const;

  friend bool operator==(const TypedContent&, const TypedContent&) = default;

 private:
  explicit TypedContent(std::string text) : value_(std::move(text)) {}
  explicit TypedContent(Parts parts) : value_(std::move(parts)) {}

  std::variant<std::string, Parts> value_;
};

}  // namespace velkora
