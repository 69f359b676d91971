#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velkora/http/ResponseEncoder.h"
#include "velkora/server/VaporRoute.h"

namespace velkora {

// A GET route whose handler answers with an `Answer` that the framework turns into the
// response (see http::ResponseEncoder). The handler is shared by copies of the route and
// by every application the route was registered on, and is called on the framework's
// threads, possibly concurrently; whatever it throws becomes the framework's error
// response.
template <http::AsyncResponseEncodable Answer>
class VaporRouteGetImplement final : public VaporRoute {
 public:
  using Handler = std::function<boost::asio::awaitable<Answer>(http::Request)>;

  VaporRouteGetImplement(std::vector<std::string> path, Handler handler)
      : path_(std::move(path)), handler_(std::make_shared<const Handler>(std::move(handler))) {}

  const std::vector<std::string>& path() const override { return path_; }
  const Handler& handler() const { return *handler_; }

  void registerOn(http::Application& application) const override {
    application.get(path_, [handler = handler_](http::Request request) {
      return answer(handler, std::move(request));
    });
  }

 private:
  // A plain function rather than a capturing coroutine lambda: its frame owns the handler.
  static boost::asio::awaitable<http::Response> answer(std::shared_ptr<const Handler> handler,
                                                       http::Request request) {
    Answer result = co_await (*handler)(std::move(request));
    co_return co_await http::ResponseEncoder<Answer>::encode(std::move(result));
  }

  std::vector<std::string> path_;
  std::shared_ptr<const Handler> handler_;
};

}  // namespace velkora
