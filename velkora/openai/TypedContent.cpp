#include "velkora/openai/TypedContent.h"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

namespace velkora {

TypedContent TypedContent::fromJson(const boost::json::value& json, const CodingPath& path) {
  if (const auto* s = json.if_string()) return single(std::string(s->data(), s->size()));
  if (const auto* a = json.if_array()) {
    Parts parts;
    parts.reserve(a->size());
    try {
      for (std::size_t i = 0; i < a->size(); ++i) {
        parts.push_back(MessageContent::fromJson((*a)[i], path.index(i)));
      }
      return multiple(std::move(parts));
    } catch (const halvex::DecodingError&) {
      // The part's own error is dropped on purpose: a client learns that the
      // content as a whole is neither form, at the content's own path.
    }
  }
  path.fail(halvex::DecodingError::Kind::typeMismatch, "Expected String or [TypedContent]");
}

boost::json::value TypedContent::toJson(boost::json::storage_ptr storage) const {
  if (isSingle()) return boost::json::string(text(), std::move(storage));
  boost::json::array out(storage);
  out.reserve(parts().size());
  for (const auto& part : parts()) out.push_back(part.toJson(storage));
  return out;
}

}  // namespace velkora
