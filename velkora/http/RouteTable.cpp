/*
 * Finds the handler for a method and path by walking the routes in registration order. find() goes
 * through the whole table even after a hit, because it also collects the methods the path allows.
 */
#include "velkora/http/RouteTable.h"

namespace velkora::http {
namespace {

// Compares segment by segment without splitting, so a lookup allocates nothing.
bool pathMatches(const std::vector<std::string>& pieces, std::string_view path) {
  std::size_t index = 0;
  std::size_t position = 0;
  while (position < path.size()) {
    // Slashes are skipped wherever they stand, so "/v1//models/" matches the pieces "v1" and
    // "models".
    if (path[position] == '/') {
      ++position;
      continue;
    }
    std::size_t end = path.find('/', position);
    if (end == std::string_view::npos) end = path.size();
    if (index >= pieces.size() || pieces[index] != path.substr(position, end - position))
      return false;
    ++index;
    position = end;
  }
  // Pieces left over mean the path was too short: "/v1" does not match "v1", "models".
  return index == pieces.size();
}

}  // namespace

void RouteTable::add(boost::beast::http::verb method, std::vector<std::string> path,
                     Handler handler) {
  routes_.push_back(Route{method, std::move(path), std::move(handler)});
}

RouteTable::Match RouteTable::find(boost::beast::http::verb method, std::string_view path) const {
  using boost::beast::http::verb;
  Match match;
  const Route* get = nullptr;
  path = path.substr(0, path.find('?'));
  const auto allow = [&match](verb allowed) {
    const std::string_view name = boost::beast::http::to_string(allowed);
    if (match.allowed.find(name) != std::string::npos) return;
    if (!match.allowed.empty()) match.allowed += ", ";
    match.allowed += name;
  };
  for (const auto& route : routes_) {
    if (!pathMatches(route.path, path)) continue;
    // The first hit is kept. The pointer leads into routes_, so a later add() may invalidate it.
    if (route.method == method && !match.route) match.route = &route;
    if (route.method == verb::get && !get) get = &route;
    match.pathKnown = true;
    allow(route.method);
  }
  // Done after the loop so that a HEAD route registered later than GET still wins.
  if (get) {
    allow(verb::head);
    if (method == verb::head && !match.route) match.route = get;
  }
  return match;
}

}  // namespace velkora::http
