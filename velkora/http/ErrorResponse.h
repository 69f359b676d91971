#pragma once

#include <boost/beast/http/status.hpp>
#include <exception>
#include <optional>
#include <string>

#include "velkora/http/Response.h"

namespace velkora::http {

// An error answer in the OpenAI form:
// {"error":{"message":...,"type":...,"param":...|null,"code":...|null}}. Value type.
struct ErrorResponse {
  boost::beast::http::status status = boost::beast::http::status::internal_server_error;
  std::string message;
  std::string type;  // empty: "invalid_request_error" for 4xx, "server_error" otherwise
  std::optional<std::string> param;
  std::optional<std::string> code;

  // The JSON body alone.
  std::string body() const;
  // A response with this status, the JSON body and Content-Type application/json.
  Response toResponse() const;
};

// The framework's defaults for a failure thrown by a handler: halvex::DecodingError 400,
// Abort its own status, halvex::DomainError and anything else 500 (the message is the
// error's what()).
ErrorResponse defaultErrorResponse(std::exception_ptr error);

}  // namespace velkora::http
