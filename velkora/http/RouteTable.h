#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velkora/http/Request.h"
#include "velkora/http/Response.h"

namespace velkora::http {

// An asynchronous request handler. Called on the connection's executor, once per
// matching request, possibly for many connections at the same time. Whatever it throws
// becomes the application's error response.
using Handler = std::function<boost::asio::awaitable<Response>(Request)>;

// Routes by method and path pieces, in registration order. Not thread-safe to modify;
// lookups on an unchanging table may run concurrently.
class RouteTable {
 public:
  struct Route {
    boost::beast::http::verb method;
    std::vector<std::string> path;
    Handler handler;
  };

  // Adds a route; a later route with the same method and path never matches.
  void add(boost::beast::http::verb method, std::vector<std::string> path, Handler handler);

  struct Match {
    const Route* route = nullptr;  // the route for this method and path, if any
    bool pathKnown = false;        // some route has this path (so a miss is 405, not 404)
    std::string allowed;           // the methods of that path, e.g. "GET, POST, HEAD"
  };
  // Path pieces are the non-empty segments between slashes; the query is not part of it.
  // HEAD is served wherever GET is: without a HEAD route of its own it finds the GET
  // route (whose answer goes out without its body), and such a path allows HEAD.
  Match find(boost::beast::http::verb method, std::string_view path) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

}  // namespace velkora::http
