#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velkora/server/VaporRoute.h"

namespace velkora {

// A POST route: the body is collected in full (up to the application's default body
// limit; larger bodies are refused before the handler runs) and the handler's response
// is sent unchanged. The handler is shared by copies of the route and by every
// application the route was registered on, and is called on the framework's threads,
// possibly concurrently; whatever it throws becomes the framework's error response.
class VaporRoutePostImplement final : public VaporRoute {
 public:
  using Handler = std::function<boost::asio::awaitable<http::Response>(http::Request)>;

  VaporRoutePostImplement(std::vector<std::string> path, Handler handler)
      : path_(std::move(path)), handler_(std::make_shared<const Handler>(std::move(handler))) {}

  const std::vector<std::string>& path() const override { return path_; }
  const Handler& handler() const { return *handler_; }

  void registerOn(http::Application& application) const override {
    application.post(path_, [handler = handler_](http::Request request) {
      return (*handler)(std::move(request));
    });
  }

 private:
  std::vector<std::string> path_;
  std::shared_ptr<const Handler> handler_;
};

}  // namespace velkora
