/*
 * Builds whole-body responses: json() goes through text(), which sets status, Content-Type and
 * body. Neither sets Content-Length, so the body may still be replaced afterwards.
 */
#include "velkora/http/Response.h"

namespace velkora::http {

namespace bhttp = boost::beast::http;

Response::Response(bhttp::status status) { message_.result(status); }

Response Response::text(bhttp::status status, std::string body, std::string_view contentType) {
  Response response(status);
  response.headers().set(bhttp::field::content_type, contentType);
  response.body() = std::move(body);
  return response;
}

Response Response::json(bhttp::status status, std::string body) {
  return text(status, std::move(body), "application/json");
}

}  // namespace velkora::http
