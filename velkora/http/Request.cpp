/*
 * Lookups into the held message; the views they return point into it and must not outlive or
 * survive changes to it.
 */
#include "velkora/http/Request.h"

namespace velkora::http {

std::string_view Request::path() const {
  std::string_view target = message_.target();
  return target.substr(0, target.find('?'));
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  auto it = message_.find(name);
  if (it == message_.end()) return std::nullopt;
  return it->value();
}

}  // namespace velkora::http
