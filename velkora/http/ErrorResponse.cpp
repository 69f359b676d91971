/*
 * Turns a failure into the JSON answer a client receives. defaultErrorResponse() maps a caught
 * exception to a status and message, toResponse() wraps the value as a whole response, and body()
 * builds the JSON. The type is settled only in body(), so a status changed before that still
 * decides it.
 */
#include "velkora/http/ErrorResponse.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "halvex/core/DecodingError.h"
#include "halvex/core/DomainError.h"
#include "halvex/core/Utf8.h"
#include "velkora/http/Abort.h"

namespace velkora::http {

namespace bhttp = boost::beast::http;
namespace json = boost::json;

std::string ErrorResponse::body() const {
  std::string kind = type;
  // A type set by the caller wins; otherwise the status class decides: 404 gives
  // "invalid_request_error", 503 and also any 3xx give "server_error".
  if (kind.empty())
    kind = bhttp::to_status_class(status) == bhttp::status_class::client_error
               ? "invalid_request_error"
               : "server_error";
  // Texts may carry raw bytes from outside (a request path, an upstream header); strict
  // JSON parsers refuse a body that is not UTF-8.
  const auto text = [](const std::optional<std::string>& value) {
    return value ? json::value(halvex::toValidUtf8(*value)) : json::value(nullptr);
  };
  json::object error;
  error["message"] = halvex::toValidUtf8(message);
  error["type"] = halvex::toValidUtf8(kind);
  error["param"] = text(param);
  error["code"] = text(code);
  json::object root;
  root["error"] = std::move(error);
  return json::serialize(root);
}

Response ErrorResponse::toResponse() const { return Response::json(status, body()); }

ErrorResponse defaultErrorResponse(std::exception_ptr error) {
  try {
    // Rethrowing lets the catch clauses sort the exception by type, and `error` must not be null.
    // They are tried in order, so the specific ones stay ahead of std::exception.
    std::rethrow_exception(error);
  } catch (const Abort& abort) {
    return abort.errorResponse();
  } catch (const halvex::DecodingError& decoding) {
    return ErrorResponse{bhttp::status::bad_request, decoding.what(), "", std::nullopt,
                         std::nullopt};
  } catch (const std::exception& other) {
    return ErrorResponse{bhttp::status::internal_server_error, other.what(), "", std::nullopt,
                         std::nullopt};
  } catch (...) {
    return ErrorResponse{bhttp::status::internal_server_error, "Internal Server Error", "",
                         std::nullopt, std::nullopt};
  }
}

}  // namespace velkora::http
