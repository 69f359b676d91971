#include "velkora/http/RouteTable.h"

namespace velkora::http {
namespace {

// Compares segment by segment without splitting, so a lookup allocates nothing.
bool pathMatches(const std::vector<std::string>& pieces, std::string_view path) {
  std::size_t index = 0;
  std::size_t position = 0;
  while (position < path.size()) {
    if (path[position] == '/') {
      ++position;
      continue;
    }
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    if (index >= pieces.size() || pieces[index] != path.substr(position, end - position)) return false;
    ++index;
    position = end;
  }
  return index == pieces.size();
}

}  // namespace

void RouteTable::add(boost::beast::http::verb method, std::vector<std::string> path, Handler handler) {
  routes_.push_back(Route{method, std::move(path), std::move(handler)});
}

RouteTable::Match RouteTable::find(boost::beast::http::verb method, std::string_view path) const {
  Match match;
  path = path.substr(0, path.find('?'));
  for (const auto& route : routes_) {
    if (!pathMatches(route.path, path)) continue;
    if (route.method == method && !match.route) match.route = &route;
    match.pathKnown = true;
    const std::string_view name = boost::beast::http::to_string(route.method);
    if (match.allowed.find(name) == std::string::npos) {
      if (!match.allowed.empty()) match.allowed += ", ";
      match.allowed += name;
    }
  }
  return match;
}

}  // namespace velkora::http
